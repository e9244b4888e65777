// The console's font on Windows, shared by its windows and by the test that
// checks the font has the captions' characters.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace pelmo {

// "MS Sans Serif" at 8 points (11 pixels at 96 dpi), asked for with the
// Chinese character set: where the face has no Chinese glyphs (any Windows
// that is not Chinese, and no font links for it), the system's font mapper
// takes a face of the same height that has them, so the captions never come
// out as boxes. Where the mapper's face lacks some of what the windows show
// (a Chinese face without Latin letters), the first Chinese face that has
// them all is taken instead. The caller deletes it.
HFONT CreateFormFont();

}  // namespace pelmo
