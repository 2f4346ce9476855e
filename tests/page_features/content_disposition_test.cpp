/*
 * Checks fw::is_attachment on Content-Disposition values. Only an empty or blank value, or the
 * inline type in any letter case with optional spaces and parameters, is not an attachment.
 * Everything else is, including near spellings, a quoted type and a bare parameter list.
 */
#include "framework/content_disposition.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ContentDisposition, OnlyInlineOrNothingIsShown) {
  struct Case {
    const char* value;
    bool attachment;
  };
  for (Case c :
       {Case{"", false}, Case{"  ", false}, Case{"inline", false}, Case{"INLINE", false},
        Case{" inline ; filename=a.html", false}, Case{"\tInLine;", false},
        Case{"attachment", true}, Case{"Attachment; filename=\"report.pdf\"", true},
        Case{"attachment;filename*=UTF-8''%e2%82%ac.txt", true}, Case{"form-data; name=x", true},
        Case{"inlinex", true}, Case{"inlin", true}, Case{"in line", true},
        Case{"; filename=evil.sh", true}, Case{"\"inline\"", true}}) {
    EXPECT_EQ(fw::is_attachment(c.value), c.attachment) << '[' << c.value << ']';
  }
}

}  // namespace
