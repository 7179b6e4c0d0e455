#pragma once
// The operator-message seam: failures the operator must see. The user
// interface shows each as a modal box with the exclamation icon and OK; the
// command-line tools print it on standard error.

#include <string>

namespace walltune {

class OperatorMessages {
public:
    virtual ~OperatorMessages() = default;
    virtual void ShowMessage(const std::string& text) = 0;
};

// Prints each message as one line on standard error.
class StderrMessages : public OperatorMessages {
public:
    void ShowMessage(const std::string& text) override;
};

// The messages sink in use; standard error until the UI installs its own.
OperatorMessages& Messages();
// Installs `sink` (not owned); nullptr restores standard error.
void SetMessages(OperatorMessages* sink);

}  // namespace walltune
