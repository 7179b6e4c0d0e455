#pragma once
// The operator-message seam: failures the operator must see, and the rare
// question. The user interface shows each as a modal box (the exclamation
// icon and OK, or Yes and No); the command-line tools print messages on
// standard error and answer questions No.

#include <string>

namespace walltune {

class OperatorMessages {
public:
    virtual ~OperatorMessages() = default;
    virtual void ShowMessage(const std::string& text) = 0;
    // A question with Yes and No; true for Yes. A sink that cannot ask
    // answers No.
    virtual bool AskYesNo(const std::string& question);
};

// Prints each message as one line on standard error.
class StderrMessages : public OperatorMessages {
public:
    void ShowMessage(const std::string& text) override;
};

// Keeps the messages instead of showing them, joined by "; ", for one line
// of a report.
class CollectedMessages : public OperatorMessages {
public:
    void ShowMessage(const std::string& text) override { text_ += (text_.empty() ? "" : "; ") + text; }
    const std::string& Text() const { return text_; }
    // ": <messages>", or nothing when there were none.
    std::string Suffix() const { return text_.empty() ? "" : ": " + text_; }

private:
    std::string text_;
};

// The messages sink in use; standard error until the UI installs its own.
OperatorMessages& Messages();
// Installs `sink` (not owned); nullptr restores standard error.
void SetMessages(OperatorMessages* sink);

}  // namespace walltune
