#pragma once
// Keeps every operator message and question instead of showing it (core and
// GUI tests); questions get `answer`.

#include <string>
#include <vector>

#include "platform/operator_messages.h"

namespace testsupport {

class RecordingMessages : public walltune::OperatorMessages {
public:
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    bool AskYesNo(const std::string& question) override {
        asked.push_back(question);
        return answer;
    }
    std::vector<std::string> shown;
    std::vector<std::string> asked;
    bool answer = false;
};

}  // namespace testsupport
