/*
 * Fills the holes in one forward pass, so they must be listed in template order; inserted text is
 * not searched for markers.
 */
#include "page/page_template.h"

namespace tarn::tool {

void WritePageTemplate(std::string_view page, const std::vector<PageHole> &holes,
                       std::ostream &out) {
    for (const PageHole &hole : holes) {
        const size_t at = page.find(hole.marker);
        // A marker not found ahead is skipped, its text dropped.
        if (at == std::string_view::npos)
            continue;
        out << page.substr(0, at) << hole.text;
        page.remove_prefix(at + hole.marker.size());
    }
    out << page;
}

}  // namespace tarn::tool
