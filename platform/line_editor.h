// Line editing at a terminal for the dialogue's input, where the build has an editor.
#pragma once

#include <memory>
#include <streambuf>
#include <string_view>

namespace platform {

// Lines edited at the terminal, shell-like, with a history for the run (kept in memory, never in
// a file) and Tab completing directory names. Its two buffers take the places of standard input's
// and output's.
class LineEditor {
  public:
    virtual ~LineEditor() = default;

    // Standard input: each line is edited in turn, the output's unfinished line as its prompt.
    virtual std::streambuf* input() = 0;

    // Standard output: the text after its last newline is held back, to be shown by the editor as
    // the next line's prompt, or written before the next output when input is not needed first.
    virtual std::streambuf* output() = 0;

    // Ends editing: what is held back is written, and from now on input is read from the
    // terminal as it comes (what was left of an edited line first), output written at once.
    virtual void stop() = 0;
};

// The editor over standard input and output, whose buffers until now are `out` (written through)
// and the standard input's; null when either stream is not a terminal, TERM is unset or "dumb",
// or the build has no editor. Lines typed at the prompt `history_prompt` join the history; at any
// other prompt (the reset question) there is neither history nor completion.
std::unique_ptr<LineEditor> open_line_editor(std::streambuf* out, std::string_view history_prompt);

}  // namespace platform
