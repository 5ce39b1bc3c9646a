// libFuzzer target for the path that holds both files in memory: the
// inputs go through the program's own reading, loading and report
// writing, and the three reports must be byte for byte what the plain
// model makes of the same bytes. The partitioned path has a target of its
// own (pairsift_fuzz_partitioned.cpp), so that this one runs at the rate
// of its in-memory work. Any difference aborts.
#include <algorithm>
#include <cstdint>
#include <string>

#include "byte_order.h"
#include "fuzz_files.h"
#include "line_list.h"
#include "model.h"
#include "platform.h"
#include "report_files.h"
#include "report_pass.h"

namespace {

// The list must hold exactly the text a reader of the file sees.
void check_list(const LineList& list, const std::string& raw)
{
    std::string text = model_read_text(raw);
    int64_t bytes_used = line_list_bytes_used(list);
    int64_t line_count = list.line_count;
    if (std::string(list.input.bytes, list.input.size) != text)
        fail("loaded text differs from the model's reading");
    if (line_count != model_line_count(text) || line_count != list.line_count)
        fail("line count differs from the model's");
    if (bytes_used != RECORD_SIZE * (line_count + 1) + static_cast<int64_t>(text.size()) + line_count)
        fail("storage figure is not a record per line, one more, and each line's text plus one");
    // Read through a cursor, a list with records or without must give
    // the lines one after another, together the whole text.
    LineCursor cursor = line_cursor(list, 0);
    LineRecord room[7];
    const LineRecord* lines;
    const char* next = list.input.bytes;
    int64_t read = 0;
    for (size_t count; (count = next_lines(&cursor, room, 1 + static_cast<size_t>(read) % 7, &lines)) > 0;
         read += count) {
        for (size_t k = 0; k < count; next += lines[k].length, k++) {
            if (lines[k].text != next || lines[k].length == 0)
                fail("a line does not start where the one before ended");
        }
    }
    if (read != line_count || next != list.input.bytes + text.size())
        fail("line records do not cover the text");
}

// Readers with a fixed buffer decode UTF-16 in pieces; any cut must give
// the model's reading of the whole file.
void check_pieces(const std::string& raw, size_t piece)
{
    ByteOrderMark mark = find_byte_order_mark(raw.data(), raw.size());
    if (!is_utf16(mark))
        return;
    size_t start = byte_order_mark_size(mark);
    Utf16Decoder decoder = start_utf16_decoder(mark);
    std::string text;
    std::string out(utf16_decoded_size_max(piece), '\0');
    for (size_t at = start; at < raw.size(); at += piece) {
        size_t size = std::min(piece, raw.size() - at);
        text.append(out.data(), decode_utf16(&decoder, raw.data() + at, size, out.data()));
    }
    char tail[UTF16_FINISH_SIZE_MAX];
    text.append(tail, finish_utf16(&decoder, tail));
    if (text != model_read_text(raw))
        fail("UTF-16 decoded in pieces differs from the model's reading");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInputs& inputs = fuzz_inputs(data, size);
    FuzzReports& reports = stale_reports();
    ReportFiles files;
    open_reports(reports, &files);
    LineList list1, list2;
    LineRecords records1 = size % 2 == 0 ? LineRecords::kept : LineRecords::found_as_read;
    if (load_line_list(inputs.files[0].path, reports_being_written(files), records1, &list1) != InputStatus::ok)
        fail("loading file1 failed");
    if (load_line_list(inputs.files[1].path, reports_being_written(files), LineRecords::kept, &list2)
        != InputStatus::ok)
        fail("loading file2 failed");
    check_list(list1, inputs.raw[0]);
    check_list(list2, inputs.raw[1]);
    check_pieces(inputs.raw[0], 1 + size % 13);
    check_pieces(inputs.raw[1], 1 + size % 5);
    if (!rewrite_report_files(&files))
        fail("starting the reports failed");
    if (write_reports(list1, list2, FUZZ_FILE1_NAME, FUZZ_FILE2_NAME, random_seed(), files.streams) != PassStatus::ok)
        fail("write_reports ran out of storage");
    if (finish_report_files(&files, true) != FinishStatus::written)
        fail("writing a report failed");
    release_line_list(&list1);
    release_line_list(&list2);
    check_reports(reports, model_reports(inputs.raw[0], inputs.raw[1], FUZZ_FILE1_NAME, FUZZ_FILE2_NAME),
        "the in-memory path");
    return 0;
}
