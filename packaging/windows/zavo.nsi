; The Windows installer for technicians: Pelmo with its Zavo.dll, the
; terminal tool and the simulator, their manuals and the licence, for all
; users of the machine. 64-bit Windows gets the 64-bit programs, 32-bit
; Windows the 32-bit ones. Built by scripts/package with makensis:
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.4.0 -DKIT=dist/zavo-windows-1.4.0 \
;            -DOUTFILE=dist/zavo-setup-1.4.0.exe packaging/windows/zavo.nsi
;
; Silent: zavo-setup-<version>.exe /S [/D=C:\path] installs (the Wireshark
; dissector included); "<folder>\uninstall.exe" /S removes what was installed
; and leaves what the user put into the folders.

Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!ifndef VERSION | KIT | OUTFILE
  !error "define VERSION, KIT (the kit's folder) and OUTFILE"
!endif

!define PRODUCT "Zavo"
!define PUBLISHER "The Zavo authors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zavo"
!define MENU_FOLDER "$SMPROGRAMS\Zavo"
!define PELMO_LINK "Pelmo (呼叫器调试程序).lnk"
; Wireshark's folder for a user's own Lua plugins.
!define WIRESHARK_PLUGINS "$APPDATA\Wireshark\plugins"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; Empty: .onInit picks Program Files of the programs' bitness unless /D= or
; an earlier installation named the folder.
InstallDir ""
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup: Pelmo, the terminal tool and the simulator"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 The Zavo authors"

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_LICENSE "${KIT}\LICENSE"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Pelmo.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Pelmo"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The programs of one bitness; the same names for both.
!macro Programs ARCH
  File "${KIT}\${ARCH}\Pelmo.exe"
  File "${KIT}\${ARCH}\Zavo.dll"
  File "${KIT}\${ARCH}\zavo.exe"
  File "${KIT}\${ARCH}\zavo-sim.exe"
!macroend

Function .onInit
  SetShellVarContext all
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  ${If} $INSTDIR == ""
    ReadRegStr $INSTDIR HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    ${If} ${RunningX64}
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES\${PRODUCT}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Pelmo, zavo and zavo-sim (required)" SecPrograms
  SectionIn RO
  SetOutPath "$INSTDIR"
  ${If} ${RunningX64}
    !insertmacro Programs x64
  ${Else}
    !insertmacro Programs x86
  ${EndIf}
  File /oname=LICENSE.txt "${KIT}\LICENSE"
  SetOutPath "$INSTDIR\doc"
  File "${KIT}\docs\Pelmo.txt"
  File "${KIT}\docs\zavo.txt"
  File "${KIT}\docs\zavo-sim.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${MENU_FOLDER}\${PELMO_LINK}" "$INSTDIR\Pelmo.exe"
  CreateShortcut "${MENU_FOLDER}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  ; Add/Remove Programs.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION} (Pelmo)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Pelmo.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Into the plugins folder of the user who installs, where Wireshark looks
; for Lua dissectors of capture files from zavo monitor --pcap.
Section "Wireshark dissector (zavo.lua)" SecWireshark
  SetShellVarContext current
  SetOutPath "${WIRESHARK_PLUGINS}"
  File "${KIT}\wireshark\zavo.lua"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
SectionEnd

Function un.onInit
  SetShellVarContext all
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

; Only what the installer put there goes; a folder goes only when it is
; empty then, so the user's own files (settings, captures, notes) stay.
Section "Uninstall"
  Delete "$INSTDIR\Pelmo.exe"
  Delete "$INSTDIR\Zavo.dll"
  Delete "$INSTDIR\zavo.exe"
  Delete "$INSTDIR\zavo-sim.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\doc\Pelmo.txt"
  Delete "$INSTDIR\doc\zavo.txt"
  Delete "$INSTDIR\doc\zavo-sim.txt"
  RMDir "$INSTDIR\doc"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "${MENU_FOLDER}\${PELMO_LINK}"
  Delete "${MENU_FOLDER}\Uninstall ${PRODUCT}.lnk"
  RMDir "${MENU_FOLDER}"

  SetShellVarContext current
  Delete "${WIRESHARK_PLUGINS}\zavo.lua"
  RMDir "${WIRESHARK_PLUGINS}"
  RMDir "$APPDATA\Wireshark"
  SetShellVarContext all

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
