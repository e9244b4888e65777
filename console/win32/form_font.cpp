#include "form_font.h"

#include <string>
#include <vector>

#include "console_texts.h"
#include "form_design.h"
#include "monitor_texts.h"
#include "win_text.h"

namespace pelmo {
namespace {

// Everything the windows write: the captions of both windows and the menu,
// the monitor's statistics and attach menu, and the Latin letters, digits
// and signs of the ports, numbers and frames.
std::wstring ShownCharacters() {
  std::string text = std::string(kFormCaption) + std::string(kMonitorCaption) + std::string(kMonitorResumeCaption);
  for (const ControlDesign& d : kFormControls) text += d.caption;
  for (const ControlDesign& d : kMonitorControls) text += d.caption;
  for (const ColumnDesign& c : kMonitorColumns) text += c.caption;
  for (const ColumnDesign& c : kStatsColumns) text += c.caption;
  text += std::string(kDetachCaption) + std::string(kAttachPrompt) + std::string(kNoiseRow) +
          std::string(kNotFrameRow) + std::string(kEchoRow) + std::string(kAllLines) + std::string(kOwnLinePrefix) +
          std::string(kHostLinePrefix) + std::string(kLineColumnCaption);
  for (const MenuItemDesign& m : kLogMenu) text += m.caption;
  for (char c = 0x21; c < 0x7F; ++c) text += c;
  return Widen(text);
}

HFONT CreateFace(const wchar_t* face) {
  return CreateFontW(-kFormFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face);
}

// Whether the face the system gave for font draws every character shown.
bool Covers(HDC dc, HFONT font, const std::wstring& text) {
  const HGDIOBJ old = SelectObject(dc, font);
  std::vector<WORD> glyphs(text.size());
  const DWORD got =
      GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old);
  if (got == GDI_ERROR) return false;
  for (const WORD glyph : glyphs) {
    if (glyph == 0xFFFF) return false;
  }
  return true;
}

int CALLBACK CollectFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM faces) {
  // Faces named with @ are the vertical forms, for writing top to bottom.
  if (font->lfFaceName[0] != L'@') reinterpret_cast<std::vector<std::wstring>*>(faces)->push_back(font->lfFaceName);
  return 1;
}

}  // namespace

HFONT CreateFormFont() {
  const std::string_view name = kFormFontName;
  const std::wstring face(name.begin(), name.end());  // the face name is ASCII
  HFONT font = CreateFace(face.c_str());
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return font;
  const std::wstring shown = ShownCharacters();
  if (!Covers(dc, font, shown)) {
    // The mapper's choice lacks some of them: a Chinese face without Latin
    // letters, say. Take the first Chinese face that has them all.
    std::vector<std::wstring> faces;
    LOGFONTW wanted{};
    wanted.lfCharSet = GB2312_CHARSET;
    EnumFontFamiliesExW(dc, &wanted, &CollectFace, reinterpret_cast<LPARAM>(&faces), 0);
    for (const std::wstring& candidate : faces) {
      HFONT other = CreateFace(candidate.c_str());
      if (other != nullptr && Covers(dc, other, shown)) {
        DeleteObject(font);
        font = other;
        break;
      }
      if (other != nullptr) DeleteObject(other);
    }
  }
  DeleteDC(dc);
  return font;
}

}  // namespace pelmo
