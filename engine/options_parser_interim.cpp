// Stands in for the option parser until it lands: every play, edit and record command is refused.
#include "common/kv_error.h"
#include "engine/options_parser.h"

std::shared_ptr<TaskParameters> parse_command(const std::wstring&) {
    KV_THROW(L"The command parser is not available.");
}
