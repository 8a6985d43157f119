#include "store/stored_state.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "records/coding.h"
#include "store/history_file.h"

// Why a rollback journal and not a new history file renamed over the old
// one: a run changes two files, and a rename replaces only one of them at
// once. The increments file and the history file must move on together, so
// the change needs one commit point over both; the journal's removal is that
// point. Both files also keep their inodes, so the holds other runs meet,
// symbolic links to them and their permissions stay exactly as they were.
// A run that only appends its record to the history file and leaves the
// increments bytes alone (the run that finds nothing new) needs no journal:
// one write at the end of the file is its whole change, and a failure is
// put right by cutting the file back to its old size.

namespace kirvo {
namespace {

constexpr std::uint8_t journal_magic[4] = {'K', 'J', 'N', 'L'};
constexpr std::size_t journal_header_size = 48;
constexpr std::size_t journal_hash_size = 8;
constexpr std::size_t copy_piece_size = 65536;
constexpr std::uint32_t part_increments = 1;
constexpr std::uint32_t part_history = 2;

struct journals {
    std::uint32_t parts = 0;
    std::int64_t inc_size = 0;
    std::int64_t inc_from = 0;
    std::int64_t hist_size = 0;
    std::int64_t hist_from = 0;
    std::string inc_name;  // as the run that wrote it named the files
    std::string hist_name;
};

void put_le64(std::uint8_t* out, std::int64_t value) {
    const auto u = static_cast<std::uint64_t>(value);
    put_le32(out, static_cast<std::int32_t>(static_cast<std::uint32_t>(u)));
    put_le32(out + 4, static_cast<std::int32_t>(static_cast<std::uint32_t>(u >> 32)));
}

std::int64_t get_le64(const std::uint8_t* in) {
    const auto lo = static_cast<std::uint32_t>(get_le32(in));
    const auto hi = static_cast<std::uint32_t>(get_le32(in + 4));
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(hi) << 32) | lo);
}

constexpr std::uint64_t hash_start = 14695981039346656037ull;

std::uint64_t hash_bytes(std::uint64_t hash, const std::uint8_t* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        hash ^= p[k];
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string journal_name(const char* anchor) {
    return std::string(anchor) + ".jnl";
}

void encode_journal_header(const journals& j, std::uint8_t (&out)[journal_header_size]) {
    std::memcpy(out, journal_magic, 4);
    put_le32(out + 4, static_cast<std::int32_t>(j.parts));
    put_le64(out + 8, j.inc_size);
    put_le64(out + 16, j.inc_from);
    put_le64(out + 24, j.hist_size);
    put_le64(out + 32, j.hist_from);
    put_le32(out + 40, static_cast<std::int32_t>(j.inc_name.size()));
    put_le32(out + 44, static_cast<std::int32_t>(j.hist_name.size()));
}

std::int64_t saved_bytes(std::int64_t size, std::int64_t from) {
    return size > from ? size - from : 0;
}

// Copies `n` bytes from `from_fd` at `from_at` to `to_fd` at `to_at` in
// pieces, hashing them into `hash` when it is given. False on any failure
// or when `from_fd` ends early.
bool copy_bytes(int from_fd, std::int64_t from_at, int to_fd, std::int64_t to_at, std::int64_t n,
                std::uint64_t* hash) {
    std::vector<std::uint8_t> piece(copy_piece_size);
    while (n > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(n, copy_piece_size));
        if (read_all_at(from_fd, piece.data(), want, from_at) != static_cast<std::int64_t>(want)) {
            return false;
        }
        if (to_fd >= 0 && !write_all_at(to_fd, piece.data(), want, to_at)) return false;
        if (hash != nullptr) *hash = hash_bytes(*hash, piece.data(), want);
        from_at += static_cast<std::int64_t>(want);
        to_at += static_cast<std::int64_t>(want);
        n -= static_cast<std::int64_t>(want);
    }
    return true;
}

// Reads and checks the journal open on `fd`. False when it is not a whole
// journal: its writer ended before it was synced, so no stored file had
// changed yet.
bool read_journal(int fd, journals& j) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    const std::int64_t size = st.st_size;
    std::uint8_t header[journal_header_size];
    if (size < static_cast<std::int64_t>(journal_header_size + journal_hash_size) ||
        read_all_at(fd, header, sizeof header, 0) != static_cast<std::int64_t>(sizeof header) ||
        std::memcmp(header, journal_magic, 4) != 0) {
        return false;
    }
    j.parts = static_cast<std::uint32_t>(get_le32(header + 4));
    j.inc_size = get_le64(header + 8);
    j.inc_from = get_le64(header + 16);
    j.hist_size = get_le64(header + 24);
    j.hist_from = get_le64(header + 32);
    const std::int32_t inc_name_size = get_le32(header + 40);
    const std::int32_t hist_name_size = get_le32(header + 44);
    if (inc_name_size < 0 || hist_name_size < 0 || j.inc_size < 0 || j.inc_from < 0 ||
        j.hist_size < 0 || j.hist_from < 0) {
        return false;
    }
    // Each count is held to the journal's own size before they are added, so
    // that a damaged header cannot overflow the sum.
    const std::int64_t name_size = static_cast<std::int64_t>(inc_name_size) + hist_name_size;
    const std::int64_t inc_saved = saved_bytes(j.inc_size, j.inc_from);
    const std::int64_t hist_saved = saved_bytes(j.hist_size, j.hist_from);
    if (name_size > size || inc_saved > size || hist_saved > size) return false;
    const std::int64_t body =
        static_cast<std::int64_t>(journal_header_size) + name_size + inc_saved + hist_saved;
    if (body + static_cast<std::int64_t>(journal_hash_size) != size) return false;
    std::uint64_t hash = hash_bytes(hash_start, header, sizeof header);
    if (!copy_bytes(fd, journal_header_size, -1, 0, body - journal_header_size, &hash)) {
        return false;
    }
    std::uint8_t stored[journal_hash_size];
    if (read_all_at(fd, stored, sizeof stored, body) != static_cast<std::int64_t>(sizeof stored) ||
        get_le64(stored) != static_cast<std::int64_t>(hash)) {
        return false;
    }
    j.inc_name.resize(static_cast<std::size_t>(inc_name_size));
    j.hist_name.resize(static_cast<std::size_t>(hist_name_size));
    return read_all_at(fd, j.inc_name.data(), j.inc_name.size(), journal_header_size) ==
               inc_name_size &&
           read_all_at(fd, j.hist_name.data(), j.hist_name.size(),
                       static_cast<std::int64_t>(journal_header_size) + inc_name_size) ==
               hist_name_size;
}

// Writes one file's saved bytes back from the journal and restores its size.
bool put_back(int journal_fd, std::int64_t at, int fd, std::int64_t size, std::int64_t from) {
    return copy_bytes(journal_fd, at, fd, from, saved_bytes(size, from), nullptr) &&
           ::ftruncate(fd, static_cast<off_t>(size)) == 0 && sync_file(fd);
}

// Puts one file's saved bytes back: into `held_fd` when the journal names the
// file this run holds as `held` (-1: none), else into the file it names,
// opened and held for it. False when that cannot be opened or a call fails.
bool put_back_named(int journal_fd, std::int64_t at, const std::string& name, const char* held,
                    int held_fd, std::int64_t size, std::int64_t from) {
    if (held_fd >= 0 && name == held) return put_back(journal_fd, at, held_fd, size, from);
    int own = open_regular(name.c_str(), O_RDWR, LOCK_EX);
    if (own < 0) return false;
    const bool done = put_back(journal_fd, at, own, size, from);
    close_file(own);
    return done;
}

// Puts back what the journal `path` saved into the files it names (the
// increments file `held_inc` open on `inc_fd`, the history file `held_hist`
// open on `hist_fd`, or others opened for it), then removes the journal. No
// journal, or one cut short, leaves the files alone. A failure is named by
// the journal's name.
file_status replay_journal(const std::string& path, const char* held_inc, int inc_fd,
                           const char* held_hist, int hist_fd) {
    int fd = open_regular(path.c_str(), O_RDONLY, 0);
    if (fd < 0) return errno == ENOENT ? file_status::ok : file_status::cannot_read;
    journals j;
    bool done = true;
    if (read_journal(fd, j)) {
        const std::int64_t inc_at =
            static_cast<std::int64_t>(journal_header_size + j.inc_name.size() + j.hist_name.size());
        const std::int64_t hist_at = inc_at + saved_bytes(j.inc_size, j.inc_from);
        if ((j.parts & part_increments) != 0) {
            done = put_back_named(fd, inc_at, j.inc_name, held_inc, inc_fd, j.inc_size, j.inc_from);
        }
        if (done && (j.parts & part_history) != 0) {
            done = put_back_named(fd, hist_at, j.hist_name, held_hist, hist_fd, j.hist_size,
                                  j.hist_from);
        }
    }
    close_file(fd);
    return done && ::unlink(path.c_str()) == 0 ? file_status::ok : file_status::cannot_write;
}

// Writes the journal for the change planned in `j`, with the increments
// bytes from `inc` and the history bytes read from `hist_fd`, and syncs it
// and its folder. On failure the journal is removed again.
file_status write_journal(const std::string& path, const journals& j, const increments_files* inc,
                          int hist_fd) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return file_status::cannot_write;
    std::uint8_t header[journal_header_size];
    encode_journal_header(j, header);
    std::uint64_t hash = hash_bytes(hash_start, header, sizeof header);
    const std::string names = j.inc_name + j.hist_name;
    const auto* name = reinterpret_cast<const std::uint8_t*>(names.data());
    hash = hash_bytes(hash, name, names.size());
    bool written = write_all(fd, header, sizeof header) && write_all(fd, name, names.size());
    file_status status = file_status::cannot_write;
    if (written && (j.parts & part_increments) != 0) {
        const auto n = static_cast<std::size_t>(saved_bytes(j.inc_size, j.inc_from));
        const std::uint8_t* from = inc->before.data() + j.inc_from;
        hash = hash_bytes(hash, from, n);
        written = write_all(fd, from, n);
    }
    if (written && (j.parts & part_history) != 0) {
        const std::int64_t n = saved_bytes(j.hist_size, j.hist_from);
        // A failed read of the history file is told apart from the journal's
        // own failed write by reading first.
        std::vector<std::uint8_t> piece(copy_piece_size);
        for (std::int64_t done = 0; written && done < n;) {
            const auto want =
                static_cast<std::size_t>(std::min<std::int64_t>(n - done, copy_piece_size));
            if (read_all_at(hist_fd, piece.data(), want, j.hist_from + done) !=
                static_cast<std::int64_t>(want)) {
                status = file_status::cannot_read;
                written = false;
                break;
            }
            hash = hash_bytes(hash, piece.data(), want);
            written = write_all(fd, piece.data(), want);
            done += static_cast<std::int64_t>(want);
        }
    }
    std::uint8_t tail[journal_hash_size];
    put_le64(tail, static_cast<std::int64_t>(hash));
    written = written && write_all(fd, tail, sizeof tail) && sync_file(fd);
    if (!close_file(fd)) written = false;
    written = written && sync_folder_of(path.c_str());
    if (!written) {
        ::unlink(path.c_str());
        return status;
    }
    return file_status::ok;
}

// Cuts a history file back to `size` after a failed append, and syncs it.
bool cut_back(int fd, std::int64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 && sync_file(fd);
}

// The folders of files this run created, synced so that they stay.
bool sync_created(const stored_states& st, const history_files* hist) {
    return (!st.inc.created || sync_folder_of(st.incfile)) &&
           (hist == nullptr || !hist->created || sync_folder_of(st.histfile));
}

// Changes both files as planned in `j` under the journal st.journal and
// commits by removing the journal. On failure the journal is written back.
stored_results change_under_journal(stored_states& st, history_files* hist, const journals& j,
                                    std::int32_t ages, const histories& h_new) {
    increments_files* inc = stored_increments(st);
    const std::string& path = st.journal;
    const file_status journaled = write_journal(path, j, inc, hist != nullptr ? hist->fd : -1);
    if (journaled == file_status::cannot_read) return {journaled, st.histfile};
    if (journaled != file_status::ok) return {journaled, path.c_str()};

    stored_results r;
    if (inc != nullptr && (j.parts & part_increments) != 0 &&
        (commit_increments_file(*inc) != file_status::ok || !sync_file(inc->fd))) {
        r = {file_status::cannot_write, st.incfile};
    }
    if (r.status == file_status::ok && hist != nullptr) {
        const file_status stored = store_history_file(*hist, ages, h_new);
        if (stored != file_status::ok) {
            r = {stored, st.histfile};
        } else if (!sync_file(hist->fd)) {
            r = {file_status::cannot_write, st.histfile};
        }
    }
    if (r.status == file_status::ok && !sync_created(st, hist)) {
        r = {file_status::cannot_write, st.inc.created ? st.incfile : st.histfile};
    }
    if (r.status == file_status::ok && ::unlink(path.c_str()) != 0) {
        r = {file_status::cannot_write, path.c_str()};
    }
    if (r.status != file_status::ok) {
        // Whatever reached the files is undone from the journal; should that
        // fail too, the journal stays and the next run undoes it.
        replay_journal(path, st.incfile, inc != nullptr ? inc->fd : -1, st.histfile,
                       hist != nullptr ? hist->fd : -1);
        if (inc != nullptr) inc->image = inc->before;
    }
    return r;
}

// True when storing `h_new` leaves the history file's bytes as they are: the
// one record dropped is the last whole record and holds the very bytes of
// `h_new` (a run that found nothing, after one that found nothing, with
// option d). Such a file is not written at all. False too when the record
// cannot be read; the store then meets that failure itself.
bool history_stays(const history_files& hist, std::int64_t hist_from, const histories& h_new) {
    const auto record = static_cast<std::int64_t>(histories_size);
    if (hist_from + record != hist.size / record * record) return false;
    std::uint8_t mine[histories_size];
    encode_histories(h_new, mine);
    std::uint8_t old[histories_size];
    return read_all_at(hist.fd, old, sizeof old, hist_from) == record &&
           std::memcmp(old, mine, sizeof old) == 0;
}

stored_results change_both(stored_states& st, history_files* hist, std::int32_t ages,
                           const histories& h_new, std::int64_t hist_from) {
    if (hist != nullptr && history_stays(*hist, hist_from, h_new)) hist = nullptr;
    increments_files* inc = stored_increments(st);
    journals j;
    if (inc != nullptr && inc->image != inc->before) {
        j.parts |= part_increments;
        j.inc_size = static_cast<std::int64_t>(inc->before.size());
        j.inc_from = static_cast<std::int64_t>(first_increments_change(*inc));
    }
    if (hist != nullptr) {
        j.hist_size = hist->size;
        j.hist_from = hist_from;
    }
    const bool only_appends = hist == nullptr || hist_from == hist->size;
    if (j.parts == 0 && only_appends) {
        // Nothing to journal: the increments bytes stay, and at most one
        // record is appended to the history. After a failure the cut back is
        // the one call left to put it right; should it fail too, what is left
        // behind the old records is this run's whole record or a piece
        // shorter than a record, which is never read as one.
        if (hist != nullptr && (store_history_file(*hist, ages, h_new) != file_status::ok ||
                                !sync_file(hist->fd) || !sync_created(st, hist))) {
            cut_back(hist->fd, hist->size);
            return {file_status::cannot_write, st.histfile};
        }
        if (hist == nullptr && !sync_created(st, hist)) {
            return {file_status::cannot_write, st.incfile};
        }
    } else {
        if (hist != nullptr) j.parts |= part_history;
        if ((j.parts & part_increments) != 0) j.inc_name = st.incfile;
        if (hist != nullptr) j.hist_name = st.histfile;
        st.journal = journal_name(hist != nullptr ? st.histfile : st.incfile);
        const stored_results r = change_under_journal(st, hist, j, ages, h_new);
        if (r.status != file_status::ok) return r;
    }
    st.committed = true;
    return {};
}

// SIGINT, SIGTERM and SIGHUP are held back while the files change (here and
// while a journal is put back): a run ended by one of them leaves both files
// as before or as after on the disk itself, not only once the next run has
// put its journal back. (A SIGKILL or a power loss cannot be held back; the
// journal covers them.) `before` receives the mask to put back.
void hold_ending_signals(sigset_t& before) {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    // Fails only for a bad argument; with these it cannot.
    pthread_sigmask(SIG_BLOCK, &ending, &before);
}

void release_ending_signals(const sigset_t& before) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

stored_results commit_both(stored_states& st, history_files* hist, std::int32_t ages,
                           const histories& h_new, std::int64_t hist_from) {
    sigset_t before;
    hold_ending_signals(before);
    const stored_results r = change_both(st, hist, ages, h_new, hist_from);
    release_ending_signals(before);
    return r;
}

file_status replay_held(const std::string& path, const char* held_inc, int inc_fd,
                        const char* held_hist, int hist_fd) {
    sigset_t before;
    hold_ending_signals(before);
    const file_status status = replay_journal(path, held_inc, inc_fd, held_hist, hist_fd);
    release_ending_signals(before);
    return status;
}

// A journal beside the history file is only ever written or removed by the
// holder of the history file. Before the run holds it, a journal found there
// is put back only once the history file's hold is taken; while another run
// holds it, that run's journal is left alone (this run then fails at the
// history file's hold in its history step).
file_status replay_beside_history(const std::string& path, const char* held_inc, int inc_fd,
                                  const char* histfile) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? file_status::ok : file_status::cannot_read;
    }
    int hist_fd = open_regular(histfile, O_RDWR, LOCK_EX);
    if (hist_fd < 0) return file_status::ok;
    const file_status status = replay_held(path, held_inc, inc_fd, histfile, hist_fd);
    close_file(hist_fd);
    return status;
}

}  // namespace

stored_results open_stored_state(stored_states& st, const char* incfile, const char* histfile) {
    st.incfile = incfile;
    st.histfile = histfile;
    st.committed = false;
    if (incfile[0] == '\0') return {};
    if (hold_increments_file(incfile, st.inc) != file_status::ok) {
        return {file_status::cannot_open, incfile};
    }
    // A journal beside the increments file (left by a run without a history
    // file) and one beside the history file may both hold its bytes.
    st.journal = journal_name(incfile);
    stored_results r{replay_held(st.journal, incfile, st.inc.fd, "", -1), st.journal.c_str()};
    if (r.status == file_status::ok && histfile[0] != '\0') {
        st.journal = journal_name(histfile);
        r = {replay_beside_history(st.journal, incfile, st.inc.fd, histfile), st.journal.c_str()};
    }
    if (r.status == file_status::ok) r = {read_increments_file(st.inc), incfile};
    // A file this open created holds bytes only when a journal put them
    // back: then it is the increments file of earlier runs, never removed.
    if (!st.inc.before.empty()) st.inc.created = false;
    if (r.status != file_status::ok) close_stored_state(st);
    return r;
}

increments_files* stored_increments(stored_states& st) {
    return st.incfile[0] != '\0' ? &st.inc : nullptr;
}

stored_results commit_stored_state(stored_states& st, std::int32_t ages, histories& h) {
    const histories h_new = h;
    if (st.histfile[0] == '\0') return commit_both(st, nullptr, ages, h_new, 0);

    history_files hist;
    const file_status opened = open_history_file(st.histfile, hist);
    if (opened != file_status::ok) return {opened, st.histfile};
    st.journal = journal_name(st.histfile);
    stored_results r{replay_held(st.journal, st.incfile, st.inc.fd, st.histfile, hist.fd),
                     st.journal.c_str()};
    if (r.status == file_status::ok) {
        // The journal may have changed the file's size since the open.
        struct stat now;
        if (::fstat(hist.fd, &now) == 0) {
            hist.size = now.st_size;
        } else {
            r = {file_status::cannot_read, st.histfile};
        }
    }
    std::int64_t hist_from = 0;
    if (r.status == file_status::ok) r = {sum_history_file(hist, ages, h, hist_from), st.histfile};
    if (r.status != file_status::ok) {
        h = h_new;
    } else {
        r = commit_both(st, &hist, ages, h_new, hist_from);
    }
    if (!st.committed && hist.created) ::unlink(st.histfile);
    // After a commit the record is synced: a failed close loses nothing.
    close_history_file(hist);
    return r;
}

void close_stored_state(stored_states& st) {
    if (st.inc.fd >= 0 && !st.committed && st.inc.created) ::unlink(st.incfile);
    close_increments_file(st.inc);
}

}  // namespace kirvo
