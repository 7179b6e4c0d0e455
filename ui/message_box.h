#pragma once
// Operator messages as the user interface shows them: a modal box with the
// exclamation icon and an OK button, over the active window. Callable from
// any thread; the box is always shown by the user-interface thread. Its text
// is plain text, whatever it holds.

#include "platform/operator_messages.h"

class CMessageBoxMessages : public walltune::OperatorMessages {
public:
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& question) override;

private:
    static void ShowBox(const std::string& text);
    static bool AskBox(const std::string& question);
};
