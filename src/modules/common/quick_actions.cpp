#include "quick_actions.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace common {

namespace {

// Every command name GitLab knows, aliases included, in lower case and sorted.
// clang-format off: a table, read as one
constexpr std::string_view kCommands[] = {
    "add_child", "add_contacts", "add_email", "approve", "assign", "assign_reviewer", "award", "blocked_by",
    "blocks", "board_move", "cc", "checkin_reminder", "child_epic", "clear_health_status", "clear_weight", "clone",
    "close", "confidential", "convert_to_ticket", "copy_metadata", "create_merge_request", "done", "draft", "due",
    "duplicate", "epic", "estimate", "estimate_time", "health_status", "invite_email", "iteration", "label",
    "labels", "link", "lock", "merge", "milestone", "move", "page", "parent", "parent_epic", "promote",
    "promote_to", "promote_to_incident", "publish", "react", "ready", "reassign", "reassign_reviewer", "rebase",
    "relabel", "relate", "remove_child", "remove_child_epic", "remove_contacts", "remove_due_date", "remove_email",
    "remove_epic", "remove_estimate", "remove_iteration", "remove_label", "remove_milestone", "remove_parent",
    "remove_parent_epic", "remove_reviewer", "remove_time_estimate", "remove_time_spent", "remove_zoom", "reopen",
    "request_changes", "request_review", "reviewer", "set_parent", "severity", "shrug", "spend", "spend_time",
    "spent", "status", "submit_review", "subscribe", "summarize_diff", "tableflip", "target_branch", "timeline",
    "title", "todo", "type", "unapprove", "unassign", "unassign_reviewer", "unlabel", "unlink", "unlock",
    "unrelate", "unsubscribe", "weight", "wip", "zoom",
};
// clang-format on

const norv::Name n_casefold{"casefold"};

// The command that `word` (the text between "/" and the first blank) names, in lower
// case, or nothing.
std::optional<std::string> command_named(std::string_view word) {
    std::string folded;
    bool ascii = std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        folded.assign(word);
        for (char& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
        // GitLab folds case beyond ASCII too ("/cloſe" is "/close")
        norv::Ref text = norv::str(word);
        norv::Method casefold(text, n_casefold);
        norv::Ref lower = casefold({});
        folded = norv::utf8(lower, true);
    }
    if (std::find(std::begin(kCommands), std::end(kCommands), folded) == std::end(kCommands)) return std::nullopt;
    return folded;
}

constexpr size_t npos = std::string_view::npos;

// The start of the first line (at 0 or after a "\n") at or after `from`, or npos.
size_t line_start_from(std::string_view s, size_t from) {
    if (from > s.size()) return npos;
    if (from == 0 || s[from - 1] == '\n') return from;
    size_t k = s.find('\n', from);
    return k == npos ? npos : k + 1;
}

size_t line_end(std::string_view s, size_t start) { return std::min(s.find('\n', start), s.size()); }

// A search forward that keeps its last answer: a later search from a position not past that
// answer has the same one. The scan asks each kind of search from ever later positions, so
// every character is read a bounded number of times and a body is scanned in linear time.
class Remembered {
  public:
    explicit Remembered(std::function<size_t(size_t)> search) : search_(std::move(search)) {}
    size_t operator()(size_t from) {
        if (!asked_ || from < from_ || (found_ != npos && from > found_)) {
            asked_ = true;
            from_ = from;
            found_ = search_(from);
        }
        return found_;
    }

  private:
    std::function<size_t(size_t)> search_;
    bool asked_ = false;
    size_t from_ = 0;
    size_t found_ = npos;
};

// Where the blocks of one text that GitLab leaves alone end. A block ends no later than the
// earliest of GitLab's readings ends it, so no line that one of them runs is taken for a line
// of a block.
class Blocks {
  public:
    explicit Blocks(std::string_view s) : s_(s) {}
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;

    // A code block: a line opening with ``` (or ~~~) through its first closing fence line: the
    // fence character three times or more, indented by three spaces at most, then nothing but
    // blanks. npos when it is never closed.
    size_t fenced_end(size_t p, char c) {
        std::string_view fence = c == '`' ? "```" : "~~~";
        if (s_.substr(p, 3) != fence) return npos;
        size_t at = c == '`' ? backtick_closer_(p + 1) : tilde_closer_(p + 1);
        return at == npos ? npos : line_end(s_, at);
    }

    // An HTML block: a line "<tag>", at least one character, then a line "</tag>" (tags of any
    // text but ">"); npos when it is never closed. It ends early at a blank line or at a line
    // ending with a backtick (where the older reading's inline code ends).
    size_t html_end(size_t p) {
        if (p >= s_.size() || s_[p] != '<') return npos;
        size_t open_end = open_gt_(p + 1);
        if (open_end == npos || open_end == p + 1) return npos;
        if (open_end + 1 >= s_.size() || s_[open_end + 1] != '\n') return npos;
        size_t at = html_closer_(open_end + 4);
        if (at == npos) return npos;
        return std::min(close_gt_(at + 2) + 1, early_end(open_end + 2));
    }

    // A quote block: a line opening with ">>>", at least one character, then a line ">>>";
    // npos when it is never closed. It ends early as an HTML block does.
    size_t quote_end(size_t p) {
        if (s_.substr(p, 3) != ">>>") return npos;
        size_t at = quote_closer_(p + 5);
        if (at == npos) return npos;
        return std::min(at + 3, early_end(p + 1));
    }

  private:
    // The first line at or after a position that passes `test`, or npos.
    std::function<size_t(size_t)> first_line(std::function<bool(size_t)> test) const {
        return [this, test = std::move(test)](size_t from) {
            for (size_t at = line_start_from(s_, from); at != npos; at = line_start_from(s_, line_end(s_, at) + 1)) {
                if (test(at)) return at;
            }
            return npos;
        };
    }

    size_t early_end(size_t from) {
        size_t at = early_(from);
        return at == npos ? npos : line_end(s_, at);
    }

    bool is_fence_closer(size_t at, char c) const {
        size_t end = line_end(s_, at);
        size_t i = at;
        while (i < end && i - at < 3 && s_[i] == ' ') ++i;
        size_t run = i;
        while (i < end && s_[i] == c) ++i;
        if (i - run < 3) return false;
        while (i < end && (s_[i] == ' ' || s_[i] == '\t')) ++i;
        return i == end;
    }

    bool is_html_closer(size_t at) {
        if (s_.substr(at, 2) != "</") return false;
        size_t close_end = close_gt_(at + 2);
        if (close_end == npos || close_end == at + 2) return false;
        return close_end + 1 == s_.size() || s_[close_end + 1] == '\n';
    }

    bool is_quote_closer(size_t at) const {
        return s_.substr(at, 3) == ">>>" && (at + 3 == s_.size() || s_[at + 3] == '\n');
    }

    bool is_early_end(size_t at) const {
        size_t end = line_end(s_, at);
        if (end > at && s_[end - 1] == '`') return true;
        return s_.substr(at, end - at).find_first_not_of(" \t") == npos;
    }

    std::string_view s_;
    Remembered open_gt_{[this](size_t from) { return s_.find('>', from); }};
    Remembered close_gt_{[this](size_t from) { return s_.find('>', from); }};
    Remembered backtick_closer_{first_line([this](size_t at) { return is_fence_closer(at, '`'); })};
    Remembered tilde_closer_{first_line([this](size_t at) { return is_fence_closer(at, '~'); })};
    Remembered html_closer_{first_line([this](size_t at) { return is_html_closer(at); })};
    Remembered quote_closer_{first_line([this](size_t at) { return is_quote_closer(at); })};
    Remembered early_{first_line([this](size_t at) { return is_early_end(at); })};
};

struct Command {
    size_t line;       // 1 for the first line
    std::string name;  // as GitLab knows it
    std::string text;  // the whole line
};

// The first command line of `s` (a text without "\r"), with or without ~~~ code blocks.
std::optional<Command> first_command(std::string_view s, bool tilde_fences) {
    Blocks blocks(s);
    size_t p = 0;
    size_t line = 1;
    while (true) {
        size_t end = blocks.fenced_end(p, '`');
        if (end == npos && tilde_fences) end = blocks.fenced_end(p, '~');
        if (end == npos) end = blocks.html_end(p);
        if (end == npos) end = blocks.quote_end(p);
        if (end == npos) {
            end = line_end(s, p);
            std::string_view text = s.substr(p, end - p);
            if (!text.empty() && text[0] == '/') {
                // the name ends at a space, or at any blank before the line's end
                std::string_view word = text.substr(1, text.find_first_of(" \t\v\f\r", 1) - 1);
                std::optional<std::string> name = command_named(word);
                if (name) return Command{line, std::move(*name), std::string(text)};
            }
        }
        line += static_cast<size_t>(
            std::count(s.begin() + static_cast<std::ptrdiff_t>(p), s.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
        if (end >= s.size()) return std::nullopt;
        p = end + 1;
        line += 1;
    }
}

// The first command line of a body in either reading.
std::optional<Command> find_command(norv::Borrowed body) {
    std::string s = norv::utf8(body, true);
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    std::optional<Command> first;
    for (bool tilde_fences : {false, true}) {
        std::optional<Command> found = first_command(s, tilde_fences);
        if (found && (!first || found->line < first->line)) first = std::move(found);
    }
    return first;
}

}  // namespace

// if <a line of body is a quick action>: raise ValueError(...)
// A body that is not a text is left to GitLab as it is.
void refuse_quick_actions(norv::Borrowed body) {
    if (!norv::is_text(body)) return;
    std::optional<Command> found = find_command(body);
    if (!found) return;
    norv::Ref text = norv::str(std::string_view(found->text));
    norv::raise_format(PyExc_ValueError,
                       "line %zu of the note body, %R, is the GitLab quick action /%s: GitLab would run it on the "
                       "issue and not store the line",
                       found->line, text.get(), found->name.c_str());
}

}  // namespace common
