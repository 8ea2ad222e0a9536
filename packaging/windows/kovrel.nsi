; Kovrel's setup: a per-user install (no administrator rights) into %LOCALAPPDATA%\Programs\Kovrel.
; Built by CMake with makensis, which defines VERSION, EXE (kovrel.exe), STOPPER (stop-kovrel.exe),
; ICON (kovrel.ico), HOMEPAGE and OUTFILE.
;   Setup:       /S silent.
;   Uninstaller: /S silent; /REMOVEDATA also removes the data folder (settings and certificate).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kovrel"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "Kovrel"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kovrel"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Kovrel ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Kovrel"
VIAddVersionKey /LANG=0 "CompanyName" "Kovrel"
VIAddVersionKey /LANG=0 "FileDescription" "Kovrel setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "© 2026 The Kovrel developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\kovrel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(START_KOVREL)"
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one used when the system's is neither.
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "English"

LangString START_KOVREL ${LANG_FRENCH} "Démarrer Kovrel"
LangString START_KOVREL ${LANG_ENGLISH} "Start Kovrel"
LangString PROGRAM_FILES ${LANG_FRENCH} "Kovrel (programme)"
LangString PROGRAM_FILES ${LANG_ENGLISH} "Kovrel (program)"
LangString REMOVE_DATA ${LANG_FRENCH} "Supprimer aussi mes réglages et mon certificat"
LangString REMOVE_DATA ${LANG_ENGLISH} "Also remove my settings and certificate"

; Ends a running Kovrel started from the install folder, and nothing else.
!macro STOP_KOVREL
  InitPluginsDir
  File "/oname=$PLUGINSDIR\stop-kovrel.exe" "${STOPPER}"
  ExecWait '"$PLUGINSDIR\stop-kovrel.exe" "$INSTDIR\kovrel.exe"'
!macroend

Section "Kovrel" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  !insertmacro STOP_KOVREL
  File "/oname=kovrel.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Kovrel.lnk" "$INSTDIR\kovrel.exe" "" "$INSTDIR\kovrel.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kovrel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kovrel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Kovrel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${HOMEPAGE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "un.$(PROGRAM_FILES)" UnSecProgram
  SectionIn RO
  !insertmacro STOP_KOVREL
  Delete "$INSTDIR\kovrel.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The per-user programs folder goes too when Kovrel was all it held.
  RMDir "$LOCALAPPDATA\Programs"
  Delete "$SMPROGRAMS\Kovrel.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Kovrel writes this value at every start, for the start at logon.
  DeleteRegValue HKCU "${RUN_KEY}" "Kovrel"
SectionEnd

; Kovrel's data folder, as Kovrel itself finds it: the user's profile folder + AppData\Roaming\Kovrel.
Section /o "un.$(REMOVE_DATA)" UnSecData
  RMDir /r "$PROFILE\AppData\Roaming\Kovrel"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  IfErrors +2
    SectionSetFlags ${UnSecData} ${SF_SELECTED}
FunctionEnd
