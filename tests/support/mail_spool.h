// The mails the platform's notification service queued below a test's root.
#ifndef TARN_TESTS_SUPPORT_MAIL_SPOOL_H
#define TARN_TESTS_SUPPORT_MAIL_SPOOL_H

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace tarn::test {

// The texts of the mails in the spool folder (or its sub-folder, for example "sent"), in the
// order this process queued them in. Files whose
// names start with "." are mails still being written, and are left out.
inline std::vector<std::string> QueuedMails(const TempRoot &root, const std::string &sub = "") {
    namespace fs = std::filesystem;
    std::string folder = root.path() + "/var/spool/tarn/mail";
    if (!sub.empty())
        folder += "/" + sub;
    std::vector<std::string> paths;
    if (fs::exists(folder)) {
        for (const auto &entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                paths.push_back(entry.path().string());
        }
    }
    // The names are "<seconds>.<pid>.<n>.mail": order by the counter, numerically.
    auto counter = [](const std::string &path) {
        const size_t end = path.rfind(".mail");
        const size_t start = path.rfind('.', end - 1) + 1;
        return std::stoul(path.substr(start, end - start));
    };
    std::sort(paths.begin(), paths.end(),
              [&](const std::string &a, const std::string &b) { return counter(a) < counter(b); });
    std::vector<std::string> texts;
    for (const auto &path : paths)
        texts.push_back(ReadFile(path));
    return texts;
}

}  // namespace tarn::test

#endif
