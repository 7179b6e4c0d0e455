#pragma once
// Keeps every operator message instead of showing it (core and GUI tests).

#include <string>
#include <vector>

#include "platform/operator_messages.h"

namespace testsupport {

class RecordingMessages : public walltune::OperatorMessages {
public:
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

}  // namespace testsupport
