// Whether a response asks to be saved rather than shown.
#pragma once

#include <string_view>

namespace fw {

// The value of a Content-Disposition header. Anything but the inline type
// counts as an attachment, as unknown types must.
bool is_attachment(std::string_view content_disposition);

}  // namespace fw
