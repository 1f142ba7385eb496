// GitLab's quick actions: a line of a note body (or an issue description) that begins with
// "/" and the name of a GitLab command, such as "/close" or "/move other/project". GitLab runs
// such a line on the issue and cuts it from the stored text; a note made of nothing else is
// not stored at all. The engines that write notes refuse such a body before they send
// anything, so a document can neither act on its issue nor lose its own lines.
//
// The lines GitLab leaves alone are those of a code block (a line opening with ``` or ~~~
// through the first line that is that fence alone), of a quote block (">>>" through a line
// ">>>") and of an HTML block (a line "<tag>" through a line "</tag>"). GitLab deletes every
// "\r" first and matches the names without regard to case. Older versions run the lines of a
// ~~~ block too, so a line counts as a command when either reading makes it one.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "ops.hpp"

namespace quick_actions {

// Every command name GitLab knows, aliases included, in lower case and sorted.
inline constexpr std::string_view kCommands[] = {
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

inline const norv::Name n_casefold{"casefold"};

// The command that `word` (the text between "/" and the first space or tab) names, in lower
// case, or nothing.
inline std::optional<std::string> command_named(std::string_view word) {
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

// Where a block that opens at `p` with `fence` ends (just after its closing fence line), or
// npos when no line after it is that fence alone.
inline size_t fenced_block_end(std::string_view s, size_t p, std::string_view fence) {
    if (s.substr(p, fence.size()) != fence) return std::string_view::npos;
    // the block holds at least one character after the opening fence
    for (size_t k = s.find('\n', p + fence.size() + 1); k != std::string_view::npos; k = s.find('\n', k + 1)) {
        size_t end = k + 1 + fence.size();
        if (s.substr(k + 1, fence.size()) == fence && (end == s.size() || s[end] == '\n')) return end;
    }
    return std::string_view::npos;
}

// Where an HTML block that opens at `p` ends: a line "<tag>", at least one character, then a
// line "</tag>" (tags of any text but ">"); npos when there is none.
inline size_t html_block_end(std::string_view s, size_t p) {
    if (p >= s.size() || s[p] != '<') return std::string_view::npos;
    size_t open_end = s.find('>', p + 1);
    if (open_end == std::string_view::npos || open_end == p + 1) return std::string_view::npos;
    if (open_end + 1 >= s.size() || s[open_end + 1] != '\n') return std::string_view::npos;
    for (size_t k = s.find('\n', open_end + 3); k != std::string_view::npos; k = s.find('\n', k + 1)) {
        if (s.substr(k + 1, 2) != "</") continue;
        size_t close_end = s.find('>', k + 3);
        if (close_end == std::string_view::npos || close_end == k + 3) continue;
        if (close_end + 1 == s.size() || s[close_end + 1] == '\n') return close_end + 1;
    }
    return std::string_view::npos;
}

struct Command {
    size_t line;       // 1 for the first line
    std::string name;  // as GitLab knows it
    std::string text;  // the whole line
};

// The first command line of `s` (a text without "\r"), with or without ~~~ code blocks.
inline std::optional<Command> first_command(std::string_view s, bool tilde_fences) {
    size_t p = 0;
    size_t line = 1;
    while (true) {
        size_t end = fenced_block_end(s, p, "```");
        if (end == std::string_view::npos && tilde_fences) end = fenced_block_end(s, p, "~~~");
        if (end == std::string_view::npos) end = html_block_end(s, p);
        if (end == std::string_view::npos) end = fenced_block_end(s, p, ">>>");
        if (end == std::string_view::npos) {
            end = std::min(s.find('\n', p), s.size());
            std::string_view text = s.substr(p, end - p);
            if (!text.empty() && text[0] == '/') {
                std::string_view word = text.substr(1, text.find_first_of(" \t", 1) - 1);
                std::optional<std::string> name = command_named(word);
                if (name) return Command{line, std::move(*name), std::string(text)};
            }
        }
        line += static_cast<size_t>(std::count(s.begin() + static_cast<std::ptrdiff_t>(p),
                                                s.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
        if (end >= s.size()) return std::nullopt;
        p = end + 1;
        line += 1;
    }
}

// The first command line of a body in either reading.
inline std::optional<Command> find_command(norv::Borrowed body) {
    std::string s = norv::utf8(body, true);
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    std::optional<Command> first;
    for (bool tilde_fences : {false, true}) {
        std::optional<Command> found = first_command(s, tilde_fences);
        if (found && (!first || found->line < first->line)) first = std::move(found);
    }
    return first;
}

// if <a line of body is a quick action>: raise ValueError(...)
// A body that is not a text is left to GitLab as it is.
inline void refuse_in_note_body(norv::Borrowed body) {
    if (!norv::is_text(body)) return;
    std::optional<Command> found = find_command(body);
    if (!found) return;
    norv::Ref text = norv::str(std::string_view(found->text));
    norv::raise_format(PyExc_ValueError,
                       "line %zu of the note body, %R, is the GitLab quick action /%s: GitLab would run it on the "
                       "issue and not store the line",
                       found->line, text.get(), found->name.c_str());
}

}  // namespace quick_actions
