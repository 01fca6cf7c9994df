#include "engine/file_sink.h"

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"

namespace {
const FileParameter& output_of(const TaskParameters& parameters) {
    if (parameters.files.empty())
        KV_THROW(L"FileSink: TaskParameters do not inclue any information for output file.");
    return *parameters.files.back();
}
}  // namespace

FileSink::FileSink(const TaskParameters& parameters) : FileParameter(false) {
    const FileParameter& last = output_of(parameters);
    filename = last.filename;
    shown_name = last.filename;
    filetype = last.filetype;
    encoding = last.encoding;
    signal = last.signal;
    oob = last.oob;
    oob.comments = sox_copy_comments(last.oob.comments);
    write_log(L"Intialize output file: " + to_wide(filename));
}

void FileSink::open() {
    output.reset();
    output = std::make_shared<OutputFile>(*this, shown_name, use);
}
