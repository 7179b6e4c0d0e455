#pragma once
// Operator messages as the user interface shows them: a modal box with the
// exclamation icon and an OK button, over the active window.

#include "platform/operator_messages.h"

class CMessageBoxMessages : public walltune::OperatorMessages {
public:
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& question) override;
};
