// The paper the system is set up for, as the user or the administrator named it.
#pragma once

#include <string>

namespace lptview {

// The name, such as "a4" or "letter"; empty when the system names none.
std::string systemPaperName();

}  // namespace lptview
