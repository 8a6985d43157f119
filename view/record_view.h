// A view of the stored files for people and scripts: a history file as one
// line per record or as the 72 day columns behind the graph, an increments
// file as one line per log; each as aligned text, as CSV (RFC 4180: a header
// line, fields quoted where they need it, CR LF line ends) or as JSON lines.
//
// The view reads a file in pieces and never more than one record ahead, so
// a file of any size takes little memory. It stops at the first record that
// does not parse (a piece cut short by the end of the file, a record that
// kirvop would never write) and says where and why; everything before that
// point has been shown. These functions touch no file: the caller reads and
// writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/histories.h"
#include "records/increments.h"
#include "view/history_window.h"

namespace kirvo {

enum class record_kinds { history, increments };
enum class view_formats { text, csv, json };

struct view_options {
    record_kinds kind = record_kinds::history;
    view_formats format = view_formats::text;
    bool columns = false;     // history only: the 72 columns instead of the records
    std::int64_t record = 0;  // with columns: 0 for the sum of all records, n for record n (from 1)
    bool summary = false;     // history only: no lines, every record into `window` of the view
};

// The bytes a piece must hold, unless it reaches the end of the file, so
// that the largest record fits in it whole.
inline constexpr std::size_t view_piece_size = increments_size + max_name_bytes;

// How far a view has come.
struct views {
    view_options options;
    std::int64_t offset = 0;   // file offset of the next record
    std::int64_t records = 0;  // records read so far
    histories sum;             // columns: the sum of the chosen records, 32-bit wrap as kirvop adds
    std::int64_t summed = 0;   // columns: how many records went into `sum`
    history_windows window;    // summary: every record and those of the window (its `ages`)
    bool stopped = false;      // a record at `offset` did not parse
    std::string why;           // what was wrong with it
};

// What a file holds, guessed from its first record.
enum class file_guesses {
    history,     // empty, or its first record is one a run of kirvop can write
    increments,  // its first record is one kirvop or daxolt writes
    display,     // a display file (it begins with a clear screen or an attribute)
    neither,     // no record of either kind begins the file
};

// A guess of the file's kind from its first bytes (`head`, up to
// view_piece_size of them) and its size: an increments file when its first
// record looks like one kirvop or daxolt writes (a name of at least one
// printable byte ended by its NUL, stamp fields that are empty or printable
// text padded with NULs, a session flag of 0 or 1); a history file when the
// file is empty or its first 584 bytes are a history record (see
// history_record_problem); a display file when it begins with 0x0C or with
// the attribute command 0x16 0x01 and its first 16 bytes hold no NUL;
// neither otherwise.
file_guesses guess_file(std::string_view head, std::int64_t size);

// Why `h` cannot be a record of a history file, or empty when it can be:
// its firsts lies after its lasts, or an observed column holds less than 0
// or more seconds than 16 logs can cover from 1970 to its lasts (1,200
// seconds a day each). A run of kirvop never writes such a record; text,
// display files and other binary files nearly always give one.
std::string history_record_problem(const histories& h);

// The header line of the view: column names for text and CSV, nothing for
// JSON lines.
std::string view_header(const view_options& options);

// Reads the whole records at the front of `piece` (the file's bytes from
// v.offset on), appends their lines to `out` (columns views add them to
// v.sum instead) and returns the bytes taken. `at_end` tells that the piece
// reaches the end of the file; otherwise it holds at least view_piece_size
// bytes. Sets v.stopped and v.why and takes nothing more at a record that is
// cut short at the end of the file or that is not a record of the kind.
std::size_t view_records(views& v, std::string_view piece, bool at_end, std::string& out);

// The lines that follow the last record: for a columns view the 72 column
// lines of v.sum. False, with nothing appended, when the columns of record n
// were asked for and the file held fewer records.
bool finish_view(const views& v, std::string& out);

// A seconds value as date and time, or "-" for 0 (nothing counted).
std::string secs_or_dash(std::int32_t secs);

// `field` as one CSV field: quoted, with its quotes doubled, when it holds
// a comma, a quote, a CR or an LF.
std::string csv_field(std::string_view field);

// `text` as a JSON string, quotes included: printable UTF-8 as it is, the
// quote and the backslash escaped, controls as \u00XX, and bytes that are
// no UTF-8 as U+FFFD.
std::string json_string(std::string_view text);

}  // namespace kirvo
