#include "form_font.h"

#include <string>

#include "form_design.h"

namespace pelmo {

HFONT CreateFormFont() {
  const std::string_view face = kFormFontName;
  const std::wstring wideFace(face.begin(), face.end());  // the face name is ASCII
  return CreateFontW(-kFormFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, wideFace.c_str());
}

}  // namespace pelmo
