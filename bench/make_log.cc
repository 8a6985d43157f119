// make_log: writes a large synthetic log for timing the scanner.
//
//   make_log [--short | --binkd] PATH [SIZE_MB]
//
// The log mixes mailer (BINK) and BBS (MAX) lines the way a busy system
// writes them: sessions that open on a start line, a handful of transfer
// and caller lines, and an end line, with idle chatter in between. About
// one line in ten opens or closes a session, and every line ends in CR LF
// (58 bytes a line on average).
//
// With --short the lines are short and the sessions many: 34 bytes a line
// on average, a session every 3 to 10 lines, one line in three ending in
// CR LF and the others in a line feed alone. It is the log on which the
// work per stamped line and per session weighs most.
//
// With --binkd it is the log of a mailer that runs up to four sessions at
// once, each in a process of its own, as binkd writes it: keyed lines
// "[pid] text", sessions from "incoming/outgoing session with" to "done (",
// the daemon's own lines between them, now and then a session whose done
// line is lost and a restart of the daemon; lines end in a line feed.
//
// Every line carries a stamp, the stamps advance through one calendar year
// (2 January onwards, never past 31 December, never 29 February). The
// output depends on the requested size and kind alone.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace {

constexpr std::int64_t mebibyte = 1024 * 1024;
// Offsets in the log are signed 32-bit for the scanner; stay below that.
constexpr std::int64_t max_size_mb = 2000;
constexpr std::int64_t default_size_mb = 300;

// A fixed generator so that every run writes the same bytes.
struct randoms {
    std::uint64_t state;
};

std::uint32_t next_random(randoms& r) {
    r.state ^= r.state << 13;
    r.state ^= r.state >> 7;
    r.state ^= r.state << 17;
    return static_cast<std::uint32_t>(r.state >> 32);
}

// A value in [low, high].
std::uint32_t pick(randoms& r, std::uint32_t low, std::uint32_t high) {
    return low + next_random(r) % (high - low + 1);
}

template <typename T, std::size_t N>
const T& pick_of(randoms& r, const T (&items)[N]) {
    return items[next_random(r) % N];
}

// The clock of the log: seconds since 1 January 00:00:00 of a common year.
struct clocks {
    std::int64_t secs;
    std::int64_t limit;
};

constexpr int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::int64_t day_secs = 86400;
constexpr std::int64_t year_secs = 365 * day_secs;

void advance(clocks& c, std::int64_t secs) {
    c.secs += secs;
    if (c.secs > c.limit) c.secs = c.limit;
}

// Output buffer; lines are built in place and written in large chunks.
struct outputs {
    std::FILE* fp;
    std::vector<char> buf;
    std::size_t used;
    std::int64_t written;
    std::int64_t lines;
};

constexpr std::size_t chunk = 8 * 1024 * 1024;
constexpr std::size_t max_line = 256;

void flush_out(outputs& o) {
    if (o.used == 0) return;
    if (std::fwrite(o.buf.data(), 1, o.used, o.fp) != o.used) {
        std::fprintf(stderr, "make_log: write failed: %s\n", std::strerror(errno));
        std::exit(1);
    }
    o.written += static_cast<std::int64_t>(o.used);
    o.used = 0;
}

// Appenders into the current line; `p` walks through the buffer.
void put_text(char*& p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
}

void put_uint(char*& p, std::uint32_t n) {
    char digits[10];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (k > 0) *p++ = digits[--k];
}

void put_two(char*& p, int n) {
    *p++ = static_cast<char>('0' + n / 10);
    *p++ = static_cast<char>('0' + n % 10);
}

void put_hex8(char*& p, std::uint32_t n) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = hex[(n >> shift) & 0xF];
}

// Begins a line: marker, blank, "DD Mon HH:MM:SS", blank. The message
// follows at offset 18.
char* begin_line(outputs& o, const clocks& c, char marker) {
    if (o.buf.size() - o.used < max_line) flush_out(o);
    char* p = o.buf.data() + o.used;
    std::int64_t day = c.secs / day_secs;
    std::int64_t sec = c.secs % day_secs;
    int month = 0;
    while (day >= month_days[month]) {
        day -= month_days[month];
        ++month;
    }
    *p++ = marker;
    *p++ = ' ';
    put_two(p, static_cast<int>(day) + 1);
    *p++ = ' ';
    put_text(p, month_names[month]);
    *p++ = ' ';
    put_two(p, static_cast<int>(sec / 3600));
    *p++ = ':';
    put_two(p, static_cast<int>(sec / 60 % 60));
    *p++ = ':';
    put_two(p, static_cast<int>(sec % 60));
    *p++ = ' ';
    return p;
}

void end_line(outputs& o, char* p, bool cr = true) {
    if (cr) *p++ = '\r';
    *p++ = '\n';
    o.used = static_cast<std::size_t>(p - o.buf.data());
    ++o.lines;
}

// A line ending in LF alone, as a mailer on Unix writes it.
void end_unix_line(outputs& o, char* p) {
    *p++ = '\n';
    o.used = static_cast<std::size_t>(p - o.buf.data());
    ++o.lines;
}

constexpr const char* systems[] = {"Lakeside Point", "Old Mill BBS",   "Region 423 hub",
                                   "Harbour Lights", "Cellar Door",    "Night Owl",
                                   "Riverside Mail", "Quarry Terminal"};
constexpr const char* sysops[] = {"Ivo Barta",    "Rene Kratochvil", "Alena Sykorova",
                                  "Dieter Fuchs", "Martin Rehak",    "Stepan Cerny",
                                  "Olga Bartova", "Anton Weiss"};
constexpr const char* callers[] = {"Pavel Horak",   "Ilse Brandner", "Tomas Vrba",
                                   "Jana Kubecova", "Rudolf Maier",  "Petr Sobotka",
                                   "Eva Lindqvist", "Karel Dusek",   "Marta Novotna",
                                   "Ondrej Hlavac", "Vera Stanek",   "Milan Bures"};
constexpr const char* towns[] = {"Brno", "Olomouc", "Zlin", "Jihlava", "Vienna", "Prerov"};
constexpr const char* files[] = {"NODEDIFF.A13", "TERMIX22.ZIP", "CHESS15.ARJ", "SPELL4.ZIP",
                                 "PKTVIEW.ZIP",  "FILES.LST",    "QWKRDR.ZIP",  "DOSUTIL7.LZH"};
constexpr const char* connects[] = {"14400/ARQ/V32B", "9600/ARQ", "2400", "16800/ARQ/HST"};
constexpr std::uint32_t bauds[] = {1200, 2400, 2400, 9600, 14400, 14400, 19200};
constexpr std::uint32_t speeds[] = {230, 1100, 1150, 1600, 1630, 1700};
constexpr const char* bundles[] = {".MO", ".TU", ".WE", ".TH", ".FR", ".SA", ".SU"};

// Lines that open or close nothing.

void bink_idle(outputs& o, clocks& c, randoms& r) {
    char* p;
    switch (next_random(r) % 4) {
        case 0:
            p = begin_line(o, c, ' ');
            put_text(p, "BINK Dialing 2:423/");
            put_uint(p, pick(r, 1, 199));
            put_text(p, " (555");
            put_uint(p, pick(r, 1000, 9999));
            put_text(p, ")");
            break;
        case 1:
            p = begin_line(o, c, '!');
            put_text(p, next_random(r) % 2 ? "BINK Busy" : "BINK No dial tone");
            break;
        case 2:
            p = begin_line(o, c, ' ');
            put_text(p, "BINK Waiting for calls, next poll in ");
            put_uint(p, pick(r, 2, 59));
            put_text(p, " minutes");
            break;
        default:
            p = begin_line(o, c, ':');
            put_text(p, "BINK Outbound: ");
            put_uint(p, pick(r, 0, 40));
            put_text(p, " packets held for 2:423/0");
            break;
    }
    end_line(o, p);
}

// Line `i` of a mailer session: answer, connect, greeting, then transfers.
void bink_busy(outputs& o, clocks& c, randoms& r, std::uint32_t i) {
    char* p;
    if (i == 0) {
        p = begin_line(o, c, ' ');
        put_text(p, "BINK Answering");
    } else if (i == 1) {
        p = begin_line(o, c, ':');
        put_text(p, "BINK Connect ");
        put_text(p, pick_of(r, connects));
    } else if (i == 2) {
        std::size_t k = next_random(r) % std::size(systems);
        p = begin_line(o, c, ':');
        put_text(p, "BINK Remote: ");
        put_text(p, systems[k]);
        put_text(p, ", sysop ");
        put_text(p, sysops[k]);
        put_text(p, ", Tarnmail 1.");
        put_uint(p, pick(r, 2, 6));
    } else if (next_random(r) % 2) {
        p = begin_line(o, c, '#');
        put_text(p, "BINK Sent ");
        put_hex8(p, next_random(r) & 0xFFFFFFF);
        put_text(p, ".PKT, ");
        put_uint(p, pick(r, 2, 300) * 512);
        put_text(p, " bytes, ");
        put_uint(p, pick_of(r, speeds));
        put_text(p, " cps");
    } else {
        p = begin_line(o, c, '#');
        put_text(p, "BINK Received ");
        put_hex8(p, next_random(r) & 0xFFFFFFF);
        put_text(p, pick_of(r, bundles));
        put_uint(p, pick(r, 0, 9));
        put_text(p, ", ");
        put_uint(p, pick(r, 2, 300) * 512);
        put_text(p, " bytes, ");
        put_uint(p, pick_of(r, speeds));
        put_text(p, " cps");
    }
    end_line(o, p);
}

void max_idle(outputs& o, clocks& c, randoms& r) {
    char* p;
    if (next_random(r) % 2) {
        p = begin_line(o, c, ' ');
        put_text(p, "MAX  Waiting for caller on line 2, ");
        put_uint(p, pick(r, 0, 40));
        put_text(p, " calls today");
    } else {
        p = begin_line(o, c, ':');
        put_text(p, "MAX  Message base: ");
        put_uint(p, pick(r, 1800, 2600));
        put_text(p, " messages in 14 areas");
    }
    end_line(o, p);
}

// Line `i` of `n` of a caller's visit: greeting, time limit, reading and
// downloads, good-bye.
void max_busy(outputs& o, clocks& c, randoms& r, std::uint32_t i, std::uint32_t n,
              std::size_t who) {
    char* p;
    if (i == 0) {
        p = begin_line(o, c, '+');
        put_text(p, "MAX  ");
        put_text(p, callers[who]);
        put_text(p, " calling from ");
        put_text(p, towns[who % std::size(towns)]);
    } else if (i == 1) {
        p = begin_line(o, c, ':');
        put_text(p, "MAX  Given ");
        put_uint(p, pick(r, 3, 9) * 10);
        put_text(p, " minutes");
    } else if (i + 1 == n) {
        p = begin_line(o, c, ':');
        put_text(p, "MAX  ");
        put_text(p, callers[who]);
        put_text(p, " off-line after ");
        put_uint(p, pick(r, 1, 58));
        put_text(p, " minutes");
    } else if (next_random(r) % 2) {
        p = begin_line(o, c, ' ');
        put_text(p, "MAX  Read ");
        put_uint(p, pick(r, 2, 80));
        put_text(p, " messages in area ");
        put_uint(p, pick(r, 1, 14));
    } else {
        p = begin_line(o, c, '#');
        put_text(p, "MAX  Downloaded ");
        put_text(p, pick_of(r, files));
        put_text(p, ", ");
        put_uint(p, pick(r, 8, 400) * 1024);
        put_text(p, " bytes");
    }
    end_line(o, p);
}

// Session boundaries, drawn from what the two programs write.

void bink_start(outputs& o, clocks& c, randoms& r) {
    char* p;
    std::uint32_t k = next_random(r) % 16;
    if (k < 7) {
        p = begin_line(o, c, '+');
        put_text(p, "BINK Ring");
    } else if (k < 12) {
        p = begin_line(o, c, '+');
        put_text(p, "BINK Processing node 2:423/");
        put_uint(p, pick(r, 1, 199));
        put_text(p, " -- ");
        put_text(p, pick_of(r, systems));
    } else if (k == 12) {
        p = begin_line(o, c, '+');
        put_text(p, "BINK Exit after receiving mail with errorlevel 100");
    } else if (k == 13) {
        p = begin_line(o, c, '+');
        put_text(p, "BINK Exit after compressed mail with errorlevel 110");
    } else if (k == 14) {
        p = begin_line(o, c, ':');
        put_text(p, "BINK Exit at start of event with errorlevel 20");
    } else if (next_random(r) % 2) {
        p = begin_line(o, c, '!');
        put_text(p, "BINK Function key exit - errorlevel 99");
    } else {
        p = begin_line(o, c, '!');
        put_text(p, "BINK Exit requested from keyboard");
    }
    end_line(o, p);
}

void bink_end(outputs& o, clocks& c, randoms& r) {
    char* p;
    std::uint32_t k = next_random(r) % 10;
    if (k < 5) {
        p = begin_line(o, c, ':');
        put_text(p, "BINK End of WaZOO session");
    } else if (k < 6) {
        p = begin_line(o, c, ':');
        put_text(p, "BINK End of FTS-0001 compatible session");
    } else if (k < 7) {
        p = begin_line(o, c, ':');
        put_text(p, "BINK End of connection attempt");
    } else if (k < 8) {
        p = begin_line(o, c, '!');
        put_text(p, "BINK No Carrier");
    } else {
        p = begin_line(o, c, '+');
        put_text(p, "BINK begin, mail line 1 on COM1, 19200 baud");
    }
    end_line(o, p);
}

void max_start(outputs& o, clocks& c, randoms& r) {
    char* p;
    std::uint32_t k = next_random(r) % 20;
    if (k < 18) {
        p = begin_line(o, c, '+');
        put_text(p, "MAX  Connected at ");
        put_uint(p, pick_of(r, bauds));
        put_text(p, " baud");
    } else if (k == 18) {
        p = begin_line(o, c, ':');
        put_text(p, "MAX  Event - Exiting with errorlevel 5");
    } else {
        p = begin_line(o, c, '!');
        put_text(p, "MAX  Exit by keyboard request");
    }
    end_line(o, p);
}

void max_end(outputs& o, clocks& c) {
    char* p = begin_line(o, c, ' ');
    put_text(p, "MAX  Begin, waiting for caller on line 2");
    end_line(o, p);
}

// The lines of the short log: a start, up to four lines inside the
// session, the end, up to four idle lines, about 15 characters each.

constexpr char markers[] = {'+', ':', ' ', '#', '!'};

void short_line(outputs& o, clocks& c, randoms& r, bool cr, std::string_view text,
                std::uint32_t number = 0, std::string_view tail = {}) {
    char* p = begin_line(o, c, pick_of(r, markers));
    put_text(p, text);
    if (number != 0) put_uint(p, number);
    put_text(p, tail);
    end_line(o, p, cr);
}

void short_start(outputs& o, clocks& c, randoms& r, bool cr) {
    if (next_random(r) % 3 != 0) {
        short_line(o, c, r, cr, "BINK Ring");
    } else {
        short_line(o, c, r, cr, "MAX  Connected at ", pick_of(r, bauds));
    }
}

void short_end(outputs& o, clocks& c, randoms& r, bool cr) {
    switch (next_random(r) % 4) {
        case 0:
            short_line(o, c, r, cr, "BINK No Carrier");
            break;
        case 1:
            short_line(o, c, r, cr, "BINK End of WaZOO");
            break;
        case 2:
            short_line(o, c, r, cr, "BINK begin, COM", pick(r, 1, 4));
            break;
        default:
            short_line(o, c, r, cr, "MAX  Begin, line ", pick(r, 1, 4));
            break;
    }
}

void short_other(outputs& o, clocks& c, randoms& r, bool cr) {
    switch (next_random(r) % 6) {
        case 0:
            short_line(o, c, r, cr, "BINK Busy");
            break;
        case 1:
            short_line(o, c, r, cr, "BINK Connect ", pick_of(r, bauds));
            break;
        case 2:
            short_line(o, c, r, cr, "BINK Sent ", pick(r, 2, 300), " kB");
            break;
        case 3:
            short_line(o, c, r, cr, "MAX  Given ", pick(r, 3, 9) * 10, " min");
            break;
        case 4:
            short_line(o, c, r, cr, "MAX  Read ", pick(r, 2, 80));
            break;
        default:
            short_line(o, c, r, cr, "BINK Dial 423/", pick(r, 1, 199));
            break;
    }
}

// Mean line lengths, measured on the output, used to spread the requested
// size over the year.
constexpr std::int64_t mean_line = 58;
constexpr std::int64_t mean_short_line = 34;

constexpr std::int64_t mean_binkd_line = 64;

// binkd's lines: a mark, the stamp, "[pid] " and the message.
char* begin_keyed(outputs& o, const clocks& c, char marker, std::uint32_t pid) {
    char* p = begin_line(o, c, marker);
    *p++ = '[';
    put_uint(p, pid);
    put_text(p, "] ");
    return p;
}

constexpr const char* hosts[] = {"f1.n423.z2.binkp.net", "mill.example.org", "hub.example.net",
                                 "cellar.example.com",   "owl.example.org",  "quarry.example.net"};

// A session under way: its process and how many lines it has still to write.
struct binkd_sessions {
    std::uint32_t pid;
    std::uint32_t left;
    std::uint32_t node;
    bool outgoing;
};

// Writes the binkd log until it holds `target` bytes.
void write_binkd(outputs& o, clocks& c, randoms& r, std::int64_t target,
                 const std::function<void()>& tick) {
    std::uint32_t daemon = 1000;
    std::uint32_t next_pid = 1001;
    binkd_sessions open[4];
    std::size_t count = 0;
    char* p = begin_keyed(o, c, ' ', daemon);
    put_text(p, "BEGIN, binkd/1.1a-115/Linux -C /etc/binkd/binkd.conf");
    end_unix_line(o, p);
    while (o.written + static_cast<std::int64_t>(o.used) < target) {
        tick();
        const std::uint32_t roll = next_random(r) % 100;
        if (roll == 0 && next_random(r) % 2000 == 0) {
            // The daemon restarted: every session of it ends unseen.
            p = begin_keyed(o, c, ' ', daemon);
            put_text(p, "got signal 15, exiting");
            end_unix_line(o, p);
            daemon = next_pid++;
            count = 0;
            p = begin_keyed(o, c, ' ', daemon);
            put_text(p, "BEGIN, binkd/1.1a-115/Linux -C /etc/binkd/binkd.conf");
            end_unix_line(o, p);
        } else if (roll < 8 && count < std::size(open)) {
            binkd_sessions& s = open[count++];
            s = {next_pid++, pick(r, 4, 16), next_random(r) % 6, next_random(r) % 3 == 0};
            if (next_pid > 4000000) next_pid = 300;
            if (s.outgoing) {
                p = begin_keyed(o, c, '+', daemon);
                put_text(p, "call to 2:423/");
                put_uint(p, s.node + 1);
                put_text(p, "@fidonet");
                end_unix_line(o, p);
            }
            p = begin_keyed(o, c, '+', s.pid);
            put_text(p, s.outgoing ? "outgoing session with " : "incoming session with ");
            put_text(p, hosts[s.node]);
            put_text(p, s.outgoing ? ":24554 [192.0.2." : " [192.0.2.");
            put_uint(p, s.node + 10);
            put_text(p, "]");
            end_unix_line(o, p);
        } else if (roll < 20 || count == 0) {
            p = begin_keyed(o, c, '+', daemon);
            if (next_random(r) % 2) {
                put_text(p, "call to 2:423/");
                put_uint(p, pick(r, 1, 199));
                put_text(p, "@fidonet");
            } else {
                put_text(p, "servmgr: ");
                put_uint(p, static_cast<std::uint32_t>(count));
                put_text(p, " sessions running");
            }
            end_unix_line(o, p);
        } else {
            const std::size_t k = next_random(r) % count;
            binkd_sessions& s = open[k];
            if (s.left > 0) {
                --s.left;
                p = begin_keyed(o, c, next_random(r) % 2 ? '+' : '-', s.pid);
                switch (next_random(r) % 4) {
                    case 0:
                        put_text(p, "SYS ");
                        put_text(p, systems[s.node]);
                        break;
                    case 1:
                        put_text(p, "receiving ");
                        put_hex8(p, next_random(r));
                        put_text(p, ".pkt (");
                        put_uint(p, pick(r, 2, 300) * 512);
                        put_text(p, " byte(s), off 0)");
                        break;
                    case 2:
                        put_text(p, "sent: /var/spool/ftn/outbound/");
                        put_hex8(p, next_random(r));
                        put_text(p, ".out (");
                        put_uint(p, pick(r, 2, 300) * 512);
                        put_text(p, ", ");
                        put_uint(p, pick_of(r, speeds));
                        put_text(p, ".00 CPS, 2:423/");
                        put_uint(p, s.node + 1);
                        put_text(p, "@fidonet)");
                        break;
                    default:
                        put_text(p, "addr: 2:423/");
                        put_uint(p, s.node + 1);
                        put_text(p, "@fidonet");
                        break;
                }
                end_unix_line(o, p);
                continue;
            }
            // One session in a thousand loses its done line.
            if (next_random(r) % 1000 != 0) {
                p = begin_keyed(o, c, '+', s.pid);
                put_text(p, s.outgoing ? "done (to 2:423/" : "done (from 2:423/");
                put_uint(p, s.node + 1);
                put_text(p, "@fidonet, OK, S/R: ");
                put_uint(p, pick(r, 0, 9));
                put_text(p, "/");
                put_uint(p, pick(r, 0, 9));
                put_text(p, " (");
                put_uint(p, pick(r, 0, 900) * 512);
                put_text(p, "/");
                put_uint(p, pick(r, 0, 900) * 512);
                put_text(p, " bytes))");
                end_unix_line(o, p);
            }
            open[k] = open[--count];
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool short_lines = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const bool binkd = argc > 1 && std::strcmp(argv[1], "--binkd") == 0;
    if (short_lines || binkd) {
        --argc;
        ++argv;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(
            stderr,
            "usage: make_log [--short | --binkd] PATH [SIZE_MB]  (default %lld, at most %lld)\n",
            static_cast<long long>(default_size_mb), static_cast<long long>(max_size_mb));
        return 2;
    }
    std::int64_t size_mb = default_size_mb;
    if (argc == 3) {
        char* end = nullptr;
        long long v = std::strtoll(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || v < 1 || v > max_size_mb) {
            std::fprintf(stderr, "make_log: size must be 1 to %lld (MiB): %s\n",
                         static_cast<long long>(max_size_mb), argv[2]);
            return 2;
        }
        size_mb = v;
    }
    const std::int64_t target = size_mb * mebibyte;

    outputs o{std::fopen(argv[1], "wb"), std::vector<char>(chunk), 0, 0, 0};
    if (o.fp == nullptr) {
        std::fprintf(stderr, "make_log: cannot create %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }

    // From 2 January to at most 31 December 23:59:59; a larger log only
    // packs the lines closer together.
    clocks c{day_secs, year_secs - 1};
    const std::int64_t lines_wanted = target / (short_lines ? mean_short_line
                                                : binkd     ? mean_binkd_line
                                                            : mean_line) +
                                      1;
    const std::int64_t span = 340 * day_secs;
    // Mean step between lines in milliseconds, at least one millisecond.
    std::int64_t step_ms = span * 1000 / lines_wanted;
    if (step_ms < 1) step_ms = 1;
    std::int64_t carry_ms = 0;
    auto tick = [&](randoms& r) {
        carry_ms += static_cast<std::int64_t>(next_random(r) % (2 * step_ms + 1));
        advance(c, carry_ms / 1000);
        carry_ms %= 1000;
    };

    randoms r{0x9E3779B97F4A7C15ull};
    if (binkd) write_binkd(o, c, r, target, [&] { tick(r); });
    // A session every 3 to 10 lines: its start and end, and 1 to 8 lines
    // inside it and after it.
    while (short_lines && o.written + static_cast<std::int64_t>(o.used) < target) {
        const auto cr = [&] { return next_random(r) % 3 == 0; };
        tick(r);
        short_start(o, c, r, cr());
        const std::uint32_t others = pick(r, 1, 8);
        const std::uint32_t inside = pick(r, 0, others);
        for (std::uint32_t i = 0; i < inside; ++i) {
            tick(r);
            short_other(o, c, r, cr());
        }
        tick(r);
        short_end(o, c, r, cr());
        for (std::uint32_t i = inside; i < others; ++i) {
            tick(r);
            short_other(o, c, r, cr());
        }
    }
    // Sessions: a start line, a few lines of the session, the end line,
    // then some idle lines. Eighteen lines on average besides the two
    // boundaries give about one boundary line in ten.
    while (!binkd && o.written + static_cast<std::int64_t>(o.used) < target) {
        bool bbs = next_random(r) % 5 < 2;
        tick(r);
        if (bbs)
            max_start(o, c, r);
        else
            bink_start(o, c, r);
        std::uint32_t inside = pick(r, 3, 13);
        std::size_t who = next_random(r) % std::size(callers);
        for (std::uint32_t i = 0; i < inside; ++i) {
            tick(r);
            if (bbs)
                max_busy(o, c, r, i, inside, who);
            else
                bink_busy(o, c, r, i);
        }
        tick(r);
        if (bbs)
            max_end(o, c);
        else
            bink_end(o, c, r);
        std::uint32_t idle = pick(r, 4, 16);
        for (std::uint32_t i = 0; i < idle; ++i) {
            tick(r);
            if (next_random(r) % 2)
                max_idle(o, c, r);
            else
                bink_idle(o, c, r);
        }
    }
    flush_out(o);
    if (std::fclose(o.fp) != 0) {
        std::fprintf(stderr, "make_log: closing %s failed: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::printf("%s: %lld bytes, %lld lines\n", argv[1], static_cast<long long>(o.written),
                static_cast<long long>(o.lines));
    return 0;
}
