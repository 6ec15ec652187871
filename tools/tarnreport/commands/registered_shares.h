// The shares the platform has registered, as the commands list them.
#ifndef TARN_TOOL_REGISTERED_SHARES_H
#define TARN_TOOL_REGISTERED_SHARES_H

#include <string>
#include <utility>
#include <vector>

namespace tarn::tool {

// Name and path of each registered share, in the platform's order; a share whose path cannot
// be read is left out, and a list that cannot be read is empty.
std::vector<std::pair<std::string, std::string>> RegisteredShares();

}  // namespace tarn::tool

#endif
