// A folder named on the command line, as the commands take it.
#ifndef TARN_TOOL_FOLDER_ARGUMENT_H
#define TARN_TOOL_FOLDER_ARGUMENT_H

#include <string>

namespace tarn::tool {

// Makes path an absolute path of a folder without symbolic links; false after a complaint that
// names the path and what is wrong.
bool ResolveFolderArgument(std::string &path);

}  // namespace tarn::tool

#endif
