#include "store/stored_state.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "records/coding.h"
#include "records/journal.h"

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

// Bytes are copied into and out of the journal in pieces of this size (1 MiB):
// a journal of a large compaction is written in a few large calls.
constexpr std::size_t copy_piece_size = 1024 * 1024;

// The buffer for copying `n` bytes: a piece, or less when fewer are copied,
// so that a small change costs no more memory than its bytes.
std::vector<std::uint8_t> piece_for(std::int64_t n) {
    return std::vector<std::uint8_t>(
        static_cast<std::size_t>(std::clamp<std::int64_t>(n, 1, copy_piece_size)));
}

// The stored files a run holds, as a journal's put-back sees them.
struct held_files {
    int inc_fd = -1;   // -1: the run keeps no increments file
    int hist_fd = -1;  // -1: none, or it could not be held
    bool hist_named = false;
    const char* histfile = "";
};

std::string journal_name(const char* anchor) {
    return std::string(anchor) + ".jnl";
}

// Removes the journal and makes the removal durable: a journal that came
// back after a power loss would undo what the run after it stored.
bool remove_journal(const std::string& path) {
    return ::unlink(path.c_str()) == 0 && sync_folder_of(path.c_str());
}

// Opens the journal at `path` for reading, never following a link and never
// waiting (a FIFO there cannot block the open). ok with fd -1 when there is
// none; not_regular for a link, FIFO, folder, device or socket, which is
// not opened at all when its kind shows before.
file_status open_journal(const std::string& path, int& fd, struct stat& st) {
    fd = -1;
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? file_status::ok : file_status::cannot_read;
    }
    if (!S_ISREG(st.st_mode)) return file_status::not_regular;
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return file_status::ok;  // removed meanwhile
        return errno == ELOOP || errno == ENXIO ? file_status::not_regular
                                                : file_status::cannot_read;
    }
    if (::fstat(fd, &st) != 0) {
        close_file(fd);
        return file_status::cannot_read;
    }
    if (!S_ISREG(st.st_mode)) {
        close_file(fd);
        return file_status::not_regular;
    }
    return file_status::ok;
}

// Copies `n` bytes from `from_fd` at `from_at` to `to_fd` at `to_at` (none
// when `to_fd` is -1) in pieces, hashing them into `hash` when it is given.
// False on any failure or when `from_fd` ends early.
bool copy_bytes(int from_fd, std::int64_t from_at, int to_fd, std::int64_t to_at, std::int64_t n,
                std::uint64_t* hash) {
    std::vector<std::uint8_t> piece = piece_for(n);
    while (n > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(n, copy_piece_size));
        if (read_all_at(from_fd, piece.data(), want, from_at) != static_cast<std::int64_t>(want)) {
            return false;
        }
        if (to_fd >= 0 && !write_all_at(to_fd, piece.data(), want, to_at)) return false;
        if (hash != nullptr) *hash = journal_hash(*hash, piece.data(), want);
        from_at += static_cast<std::int64_t>(want);
        to_at += static_cast<std::int64_t>(want);
        n -= static_cast<std::int64_t>(want);
    }
    return true;
}

// The verdict on the journal open on `fd` (`size` bytes): a whole one of a
// known version has its head in `j` and its hash holds. False when a read
// fails: a journal that could not be read is neither whole nor cut short.
bool read_journal(int fd, std::int64_t size, journals& j, journal_verdicts& verdict) {
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::int64_t>(size, max_journal_head_size)));
    const std::int64_t got = read_all_at(fd, head.data(), head.size(), 0);
    if (got < 0) return false;
    verdict = decode_journal_head(head.data(), static_cast<std::size_t>(got), size, j);
    if (verdict != journal_verdicts::whole) return true;
    const std::int64_t body = size - static_cast<std::int64_t>(journal_hash_size);
    std::uint64_t hash = journal_hash_start;
    std::vector<std::uint8_t> piece = piece_for(body);
    for (std::int64_t at = 0; at < body;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(body - at, copy_piece_size));
        const std::int64_t n = read_all_at(fd, piece.data(), want, at);
        if (n < 0) return false;
        if (n == 0) {
            verdict = journal_verdicts::cut_short;  // cut meanwhile
            return true;
        }
        hash = journal_hash(hash, piece.data(), static_cast<std::size_t>(n));
        at += n;
    }
    std::uint8_t stored[journal_hash_size];
    const std::int64_t n = read_all_at(fd, stored, sizeof stored, body);
    if (n < 0) return false;
    if (n != static_cast<std::int64_t>(sizeof stored) || get_le64(stored) != hash) {
        verdict = journal_verdicts::cut_short;
    }
    return true;
}

// True when `path` names the file open on `fd` now.
bool names_file(const std::string& path, const struct stat& held) {
    struct stat named;
    return ::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

// Decides whether the whole journal `j` (file status `js`) may be put back
// into the files `held`. ok, or the reason it may not; cannot_open names
// the history file that this run could not hold.
file_status judge_journal(const journals& j, const struct stat& js, const held_files& held,
                          bool& needs_history) {
    needs_history = false;
    for (const journal_files& f : j.files) {
        const int fd = f.part == journal_part_increments ? held.inc_fd : held.hist_fd;
        if (fd < 0) {
            // The history file named but held by another: it cannot be put
            // back now, nor left half put back.
            needs_history = f.part == journal_part_history && held.hist_named;
            return needs_history ? file_status::cannot_open : file_status::foreign;
        }
        struct stat fs;
        if (::fstat(fd, &fs) != 0) return file_status::cannot_read;
        const bool same = j.version == 0 ? names_file(f.path, fs)
                                         : static_cast<std::uint64_t>(fs.st_ino) == f.inode;
        // A journal whoever cannot write the file could have changed is not
        // trusted with it.
        const bool trusted = (js.st_uid == ::geteuid() || js.st_uid == fs.st_uid) &&
                             (js.st_mode & 0022 & ~fs.st_mode) == 0;
        if (!same || !trusted) return file_status::foreign;
        // A file shorter than its size before gets its copied ranges back
        // from sources inside it; either way it grows by no more than the
        // journal holds or copies.
        const bool shorter = fs.st_size < f.size;
        for (const journal_ranges& r : f.ranges) {
            if (shorter && r.source != journal_saved && r.source > fs.st_size - r.length) {
                return file_status::foreign;
            }
        }
        if (f.size - saved_bytes(f) - (shorter ? copied_bytes(f) : 0) > fs.st_size) {
            return file_status::foreign;
        }
    }
    return file_status::ok;
}

// Copies the copied ranges of `f` back from their sources within the file
// on `to` when it is shorter than its size before, syncs them, then sets
// that size and syncs it: once the file is durably not shorter, its copied
// ranges are, and the saved ranges may overwrite the sources. Nothing when
// it is not shorter: its copied ranges still hold their bytes.
bool put_back_copies(int to, const journal_files& f) {
    if (copied_bytes(f) == 0) return true;
    struct stat st;
    if (::fstat(to, &st) != 0) return false;
    if (st.st_size >= f.size) return true;
    for (const journal_ranges& r : f.ranges) {
        if (r.source != journal_saved &&
            !copy_bytes(to, r.source, to, r.offset, r.length, nullptr)) {
            return false;
        }
    }
    return sync_file(to) && ::ftruncate(to, static_cast<off_t>(f.size)) == 0 && sync_file(to);
}

// Puts back every file of the journal open on `fd`: its copied ranges (when
// it is shorter), then its saved ranges from the journal; cuts it to its
// size before and syncs it.
bool put_back(int fd, const journals& j, const held_files& held) {
    std::int64_t at = j.saved_at;
    for (const journal_files& f : j.files) {
        const int to = f.part == journal_part_increments ? held.inc_fd : held.hist_fd;
        if (!put_back_copies(to, f)) return false;
        for (const journal_ranges& r : f.ranges) {
            if (r.source != journal_saved) continue;
            if (!copy_bytes(fd, at, to, r.offset, r.length, nullptr)) return false;
            at += r.length;
        }
        if (::ftruncate(to, static_cast<off_t>(f.size)) != 0 || !sync_file(to)) return false;
    }
    return true;
}

// SIGINT, SIGTERM and SIGHUP are held back while the files change (at the
// commit and while a journal is put back): a run ended by one of them leaves
// both files as before or as after on the disk itself, not only once the
// next run has put its journal back. (A SIGKILL or a power loss cannot be
// held back; the journal covers them.) Never held while the run waits for
// anything but its own files. `before` receives the mask to put back.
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

// Puts back the journal at `path` into the files `held`, or refuses it. No
// journal leaves everything alone; one cut short (never synced: no stored
// file had changed) is removed. A refusal or failure is named by the
// journal's name, but for a history file that this run could not hold
// (cannot_open, named by `held.histfile`).
stored_results recover_journal(const std::string& path, const held_files& held) {
    int fd = -1;
    struct stat js;
    const file_status opened = open_journal(path, fd, js);
    if (opened != file_status::ok || fd < 0) return {opened, path.c_str()};
    journals j;
    journal_verdicts verdict = journal_verdicts::cut_short;
    stored_results r{file_status::ok, path.c_str()};
    bool needs_history = false;
    if (!read_journal(fd, js.st_size, j, verdict)) {
        r.status = file_status::cannot_read;
    } else if (verdict == journal_verdicts::unknown_version) {
        r.status = file_status::unknown_version;
    } else if (verdict == journal_verdicts::whole) {
        r.status = judge_journal(j, js, held, needs_history);
        if (needs_history) r.file = held.histfile;
    }
    if (r.status == file_status::ok) {
        sigset_t before;
        hold_ending_signals(before);
        const bool done =
            (verdict != journal_verdicts::whole || put_back(fd, j, held)) && remove_journal(path);
        release_ending_signals(before);
        if (!done) r.status = file_status::cannot_write;
    }
    close_file(fd);
    return r;
}

// The entry of a held file for a journal: its identity now and its size
// before the run. False when its absolute path cannot be found (the
// caller tells it as a failed read of that file).
bool describe_file(const char* name, int fd, std::uint8_t part, std::int64_t size,
                   journal_files& f) {
    struct stat st;
    char* real = ::realpath(name, nullptr);
    if (real == nullptr) return false;
    f.path = real;
    std::free(real);
    if (::fstat(fd, &st) != 0 || f.path.size() > max_journal_path) return false;
    f.part = part;
    f.inode = static_cast<std::uint64_t>(st.st_ino);
    f.size = size;
    return true;
}

// The permission bits of the journal: those every stored file of the run has.
mode_t journal_mode(const stored_states& st, const history_files* hist) {
    mode_t mode = 0666;
    struct stat s;
    if (st.inc.fd >= 0 && ::fstat(st.inc.fd, &s) == 0) mode &= s.st_mode;
    if (hist != nullptr && ::fstat(hist->fd, &s) == 0) mode &= s.st_mode;
    return mode;
}

// Writes the journal `j` with the saved bytes read from the increments file
// on `inc_fd` and the history file on `hist_fd`, and syncs it and its
// folder. It is created new: whatever is at its name makes this fail. On
// failure a journal this call created is removed again. cannot_read, naming
// that file, when a stored file could not be read.
stored_results write_journal(const std::string& path, const journals& j, int inc_fd,
                             const char* incfile, int hist_fd, const char* histfile, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return {file_status::cannot_write, path.c_str()};
    const std::vector<std::uint8_t> head = encode_journal_head(j);
    std::uint64_t hash = journal_hash(journal_hash_start, head.data(), head.size());
    bool written = write_all(fd, head.data(), head.size());
    stored_results failed{file_status::cannot_write, path.c_str()};
    std::int64_t largest = 0;
    for (const journal_files& f : j.files) {
        for (const journal_ranges& r : f.ranges) {
            if (r.source == journal_saved) largest = std::max(largest, r.length);
        }
    }
    std::vector<std::uint8_t> piece = piece_for(largest);
    for (const journal_files& f : j.files) {
        const bool inc = f.part == journal_part_increments;
        for (const journal_ranges& r : f.ranges) {
            if (r.source != journal_saved) continue;  // the file keeps them, moved
            // A failed read of a stored file is told apart from the
            // journal's own failed write by reading first.
            for (std::int64_t done = 0; written && done < r.length;) {
                const auto want = static_cast<std::size_t>(
                    std::min<std::int64_t>(r.length - done, copy_piece_size));
                if (read_all_at(inc ? inc_fd : hist_fd, piece.data(), want, r.offset + done) !=
                    static_cast<std::int64_t>(want)) {
                    failed = {file_status::cannot_read, inc ? incfile : histfile};
                    written = false;
                    break;
                }
                hash = journal_hash(hash, piece.data(), want);
                written = write_all(fd, piece.data(), want);
                done += static_cast<std::int64_t>(want);
            }
        }
    }
    std::uint8_t tail[journal_hash_size];
    put_le64(tail, hash);
    written = written && write_all(fd, tail, sizeof tail) && sync_file(fd);
    if (!close_file(fd)) written = false;
    written = written && sync_folder_of(path.c_str());
    if (!written) {
        remove_journal(path);
        return failed;
    }
    return {};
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

held_files held_by(const stored_states& st, const history_files* hist) {
    held_files held;
    held.inc_fd = st.incfile[0] != '\0' ? st.inc.fd : -1;
    held.hist_fd = hist != nullptr ? hist->fd : -1;
    held.hist_named = st.histfile[0] != '\0';
    held.histfile = st.histfile;
    return held;
}

// Changes both files as planned in `j` under the journal st.journal and
// commits by removing the journal. On failure the journal is put back.
stored_results change_under_journal(stored_states& st, history_files* hist, const journals& j,
                                    std::int32_t ages, const histories& h_new,
                                    const history_changes& changes) {
    increments_files* inc = stored_increments(st);
    const std::string& path = st.journal;
    const stored_results journaled =
        write_journal(path, j, inc != nullptr ? inc->fd : -1, st.incfile,
                      hist != nullptr ? hist->fd : -1, st.histfile, journal_mode(st, hist));
    if (journaled.status != file_status::ok) return journaled;

    stored_results r;
    if (inc != nullptr && increments_change(*inc) &&
        (commit_increments_file(*inc) != file_status::ok || !sync_file(inc->fd))) {
        r = {file_status::cannot_write, st.incfile};
    }
    if (r.status == file_status::ok && hist != nullptr) {
        const file_status stored = store_history_file(*hist, ages, h_new, changes);
        if (stored != file_status::ok) {
            r = {stored, st.histfile};
        } else if (!sync_file(hist->fd)) {
            r = {file_status::cannot_write, st.histfile};
        }
    }
    if (r.status == file_status::ok && !sync_created(st, hist)) {
        r = {file_status::cannot_write, st.inc.created ? st.incfile : st.histfile};
    }
    if (r.status == file_status::ok && !remove_journal(path)) {
        // Removed but its folder not synced: the change stands, and a
        // journal that came back would be put back by the next run, which
        // then holds these very files; either is a whole state.
        if (::access(path.c_str(), F_OK) == 0) r = {file_status::cannot_write, path.c_str()};
    }
    if (r.status != file_status::ok) {
        // Whatever reached the files is undone from the journal; should that
        // fail too, the journal stays and the next run undoes it.
        recover_journal(path, held_by(st, hist));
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
                           const histories& h_new, const history_changes& changes) {
    const std::int64_t hist_from = changes.first_change;
    if (hist != nullptr && history_stays(*hist, hist_from, h_new)) hist = nullptr;
    increments_files* inc = stored_increments(st);
    journals j;
    const bool inc_changes = inc != nullptr && increments_change(*inc);
    const bool only_appends = hist == nullptr || hist_from == hist->size;
    if (!inc_changes && only_appends) {
        // Nothing to journal: the increments bytes stay, and at most one
        // record is appended to the history. After a failure the cut back is
        // the one call left to put it right; should it fail too, what is left
        // behind the old records is this run's whole record or a piece
        // shorter than a record, which is never read as one.
        if (hist != nullptr &&
            (store_history_file(*hist, ages, h_new, changes) != file_status::ok ||
             !sync_file(hist->fd) || !sync_created(st, hist))) {
            cut_back(hist->fd, hist->size);
            return {file_status::cannot_write, st.histfile};
        }
        if (hist == nullptr && !sync_created(st, hist)) {
            return {file_status::cannot_write, st.incfile};
        }
        st.committed = true;
        return {};
    }
    // The journal lies beside the increments file whenever the run has one.
    st.journal = journal_name(inc != nullptr ? st.incfile : st.histfile);
    if (inc_changes) {
        journal_files f;
        if (!describe_file(st.incfile, inc->fd, journal_part_increments, inc->size, f)) {
            return {file_status::cannot_read, st.incfile};
        }
        for (const increments_ranges& r : changed_increments(*inc)) {
            f.ranges.push_back({r.offset, r.length});
        }
        j.files.push_back(f);
    }
    if (hist != nullptr) {
        journal_files f;
        if (!describe_file(st.histfile, hist->fd, journal_part_history, hist->size, f)) {
            return {file_status::cannot_read, st.histfile};
        }
        f.ranges = history_journal_ranges(*hist, changes);
        j.files.push_back(f);
    }
    const stored_results r = change_under_journal(st, hist, j, ages, h_new, changes);
    if (r.status != file_status::ok) return r;
    st.committed = true;
    return {};
}

stored_results commit_both(stored_states& st, history_files* hist, std::int32_t ages,
                           const histories& h_new, const history_changes& changes) {
    sigset_t before;
    hold_ending_signals(before);
    const stored_results r = change_both(st, hist, ages, h_new, changes);
    release_ending_signals(before);
    return r;
}

}  // namespace

stored_results open_stored_state(stored_states& st, const char* incfile, const char* histfile,
                                 std::span<const char* const> logs) {
    st.incfile = incfile;
    st.histfile = histfile;
    st.committed = false;
    st.hist_held = file_status::ok;
    if (incfile[0] != '\0' && hold_increments_file(incfile, st.inc) != file_status::ok) {
        return {file_status::cannot_open, incfile};
    }
    if (histfile[0] != '\0') st.hist_held = open_history_file(histfile, st.hist);

    // Every journal beside a held file, before a byte of either is read.
    const held_files held = held_by(st, st.hist.fd >= 0 ? &st.hist : nullptr);
    stored_results r;
    const struct {
        const char* anchor;
        int fd;
    } beside[] = {{incfile, held.inc_fd}, {histfile, held.hist_fd}};
    for (const auto& b : beside) {
        if (b.anchor[0] == '\0' || b.fd < 0 || r.status != file_status::ok) continue;
        st.journal = journal_name(b.anchor);
        r = recover_journal(st.journal, held);
    }
    if (r.status == file_status::ok && st.hist.fd >= 0) {
        // A journal may have changed the history file's size since its open.
        struct stat now;
        if (::fstat(st.hist.fd, &now) == 0) {
            st.hist.size = now.st_size;
        } else {
            st.hist_held = file_status::cannot_read;
        }
    }
    if (r.status == file_status::ok && incfile[0] != '\0') {
        r = {read_increments_file(st.inc, logs), incfile};
    }
    // A file this open created holds bytes only when a journal of the layout
    // that names files put them back: then it is the increments file of
    // earlier runs, never removed.
    if (st.inc.size > 0) st.inc.created = false;
    if (r.status != file_status::ok) close_stored_state(st);
    return r;
}

increments_files* stored_increments(stored_states& st) {
    return st.incfile[0] != '\0' ? &st.inc : nullptr;
}

stored_results commit_stored_state(stored_states& st, std::int32_t ages, histories& h) {
    const histories h_new = h;
    if (st.histfile[0] == '\0') return commit_both(st, nullptr, ages, h_new, {});
    if (st.hist_held != file_status::ok) return {st.hist_held, st.histfile};

    history_changes changes;
    stored_results r{sum_history_file(st.hist, ages, h, changes), st.histfile};
    if (r.status == file_status::ok) r = commit_both(st, &st.hist, ages, h_new, changes);
    if (r.status != file_status::ok) h = h_new;
    if (!st.committed && st.hist.created) ::unlink(st.histfile);
    // After a commit the record is synced: a failed close loses nothing.
    close_history_file(st.hist);
    return r;
}

void close_stored_state(stored_states& st) {
    if (st.hist.fd >= 0 && !st.committed && st.hist.created) ::unlink(st.histfile);
    close_history_file(st.hist);
    if (st.inc.fd >= 0 && !st.committed && st.inc.created) ::unlink(st.incfile);
    close_increments_file(st.inc);
}

}  // namespace kirvo
