// The pages are embedded templates with holes (markers such as "@@STYLE@@") that the writer
// fills: the style, the chart library, the data block and the page script.
#ifndef TARN_TOOL_PAGE_TEMPLATE_H
#define TARN_TOOL_PAGE_TEMPLATE_H

#include <ostream>
#include <string_view>
#include <vector>

namespace tarn::tool {

struct PageHole {
    std::string_view marker;
    std::string_view text;
};

// Writes the template with each marker replaced by its text, in the template's order.
void WritePageTemplate(std::string_view page, const std::vector<PageHole> &holes,
                       std::ostream &out);

}  // namespace tarn::tool

#endif
