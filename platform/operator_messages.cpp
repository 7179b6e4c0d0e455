#include "operator_messages.h"

#include <cstdio>

namespace walltune {
namespace {
OperatorMessages* g_sink = nullptr;
}

bool OperatorMessages::AskYesNo(const std::string&) { return false; }

void StderrMessages::ShowMessage(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

OperatorMessages& Messages() {
    static StderrMessages fallback;
    return g_sink ? *g_sink : fallback;
}

void SetMessages(OperatorMessages* sink) { g_sink = sink; }

}  // namespace walltune
