; The setup program of the Windows module, made by makensis (cmake/windows.cmake):
;   makensis -DPRODUCT_VERSION=4.3.3.128 -DMODULE=path\filvex.dll -DOUT_FILE=filvex-setup.exe
; It copies filvex.dll under Program Files\Filvex, registers it with the mail client as a client
; extension and its rule action as a custom action of the client's rules, and installs an
; uninstaller that takes all of it away again. /S installs and uninstalls without a window.
Unicode true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!ifndef PRODUCT_VERSION
  !error "PRODUCT_VERSION must be defined"
!endif
!ifndef MODULE
  !error "MODULE must name filvex.dll"
!endif
!ifndef OUT_FILE
  !error "OUT_FILE must name the setup program to write"
!endif

!define PRODUCT "Filvex"
!define PUBLISHER "Morvane"
; The mail client looks for its extensions here, one string value per extension.
!define EXTENSIONS_KEY "Software\Microsoft\Exchange\Client\Extensions"
; Tag=Version;DllPath;[Ordinal];[ContextMap];[InterfaceMap]: the syntax version is always 4.0;
; entry point 2 makes the extension object.
!define EXTENSION_SYNTAX "4.0"
!define EXTENSION_ORDINAL "2"
; One digit per context, from the session context (1) on: session, viewer, remote viewer,
; search viewer, address book, send note, read note, send post, read post, read report, send
; resend, property sheets, advanced criteria, task. The module takes part in the viewer (2),
; the search viewer (4), the send note (6), the read note (7) and the read post (9).
!define CONTEXT_MAP "01010110100000"
; One digit per interface: commands, user events, session events, message events, attached
; file events, property sheets, advanced criteria. The module implements the commands and the
; message events.
!define INTERFACE_MAP "1001000"
; The rules editor lists the custom actions it finds here, one string value per action named as
; the list shows it, of the extensions' syntax: Version;DllPath;Ordinal. Entry point 1 makes the
; rule action; the name is the one the action gives itself.
!define CUSTOM_ACTIONS_KEY "Software\Microsoft\Exchange\Client\Custom Actions"
!define RULE_ACTION_NAME "Filvex: Save Attachment"
!define RULE_ACTION_ORDINAL "1"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
; A 32-bit module: the 32-bit Program Files, and below the 32-bit view of HKLM\SOFTWARE, which
; is the view the 32-bit mail client reads.
InstallDir "$PROGRAMFILES\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

; The version texts name no copyright line.
!pragma warning disable 9100
VIProductVersion "${PRODUCT_VERSION}"
VIFileVersion "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 32
FunctionEnd

Function un.onInit
  SetRegView 32
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=filvex.dll" "${MODULE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${EXTENSIONS_KEY}" "${PRODUCT}" \
    "${EXTENSION_SYNTAX};$INSTDIR\filvex.dll;${EXTENSION_ORDINAL};${CONTEXT_MAP};${INTERFACE_MAP}"
  WriteRegStr HKLM "${CUSTOM_ACTIONS_KEY}" "${RULE_ACTION_NAME}" \
    "${EXTENSION_SYNTAX};$INSTDIR\filvex.dll;${RULE_ACTION_ORDINAL}"
  ; What Windows lists under installed programs.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  DeleteRegValue HKLM "${EXTENSIONS_KEY}" "${PRODUCT}"
  DeleteRegValue HKLM "${CUSTOM_ACTIONS_KEY}" "${RULE_ACTION_NAME}"
  ; The client's keys go only when nothing else is in them: other extensions live there too.
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "${EXTENSIONS_KEY}"
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "${CUSTOM_ACTIONS_KEY}"
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "Software\Microsoft\Exchange\Client"
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "Software\Microsoft\Exchange"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\filvex.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
