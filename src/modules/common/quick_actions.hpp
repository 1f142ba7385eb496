// GitLab's quick actions: a line of a note body (or an issue description) that begins with
// "/" and the name of a GitLab command, such as "/close" or "/move other/project". GitLab runs
// such a line on the issue and cuts it from the stored text; a note made of nothing else is
// not stored at all. The engines that write notes refuse such a body before they send
// anything, so a document can neither act on its issue nor lose its own lines.
//
// The lines GitLab leaves alone are those of a code block (a line opening with ``` or ~~~
// through its first closing fence line), of a quote block (">>>" through a line ">>>") and of
// an HTML block (a line "<tag>" through a line "</tag>"); a quote or HTML block already ends at
// a blank line or at a line ending with a backtick, as one of GitLab's readings ends it, and
// the lines after it count again. A command name ends at a space or any blank. GitLab deletes every
// "\r" first and matches the names without regard to case. Older versions run the lines of a
// ~~~ block too, so a line counts as a command when either reading makes it one.
#pragma once

#include "ops.hpp"

namespace common {

// if <a line of body is a quick action>: raise ValueError(...)
// A body that is not a text is left to GitLab as it is.
void refuse_quick_actions(norv::Borrowed body);

}  // namespace common
