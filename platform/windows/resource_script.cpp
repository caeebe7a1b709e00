// Writes the Windows module's resource script from the module's own resource data, so that the
// string table, the dialogs and the toolbar image are described once, in resources/, for both
// platforms. Runs on the build machine:
//
//   filvex-resource-script OUT_DIR
//
// writes OUT_DIR/filvex.rc (UTF-8, for windres -c 65001), the bitmaps it names as .bmp files,
// and OUT_DIR/resource_list.txt, one "kind id" line per resource (and "version" with the product
// version), which the checks of the built module compare with what the module holds.
#include "platform/win32_dialogs.h"
#include "platform/win32_windows.h"
#include "resources/filvex_resources.h"
#include "resources/product_version.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// A resource-script string literal: quotes doubled, backslashes and line breaks escaped.
std::string Quoted(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
        case '"':
            out += "\"\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += *c;
        }
    }
    return out + "\"";
}

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

struct ControlClass {
    const char* windowClass;
    DWORD kindStyle;
};

ControlClass ClassOf(ControlKind kind) {
    switch (kind) {
    case ControlKind::PushButton:
        return {"Button", BS_PUSHBUTTON};
    case ControlKind::DefaultPushButton:
        return {"Button", BS_DEFPUSHBUTTON};
    case ControlKind::AutoCheckBox:
        return {"Button", BS_AUTOCHECKBOX};
    case ControlKind::AutoRadioButton:
        return {"Button", BS_AUTORADIOBUTTON};
    case ControlKind::GroupBox:
        return {"Button", BS_GROUPBOX};
    case ControlKind::Static:
        return {"Static", 0};
    case ControlKind::Edit:
        return {"Edit", 0};
    case ControlKind::ComboBox:
        return {"ComboBox", 0};
    case ControlKind::ListBox:
        return {"ListBox", 0};
    }
    return {"Static", 0};
}

void WriteDialog(std::ostream& rc, const DialogTemplate& dialog) {
    rc << dialog.id << " DIALOGEX " << dialog.x << ", " << dialog.y << ", " << dialog.width << ", "
       << dialog.height << "\n";
    rc << "STYLE " << Hex(dialog.style) << "\n";
    if (dialog.extendedStyle != 0) {
        rc << "EXSTYLE " << Hex(dialog.extendedStyle) << "\n";
    }
    rc << "CAPTION " << Quoted(dialog.caption) << "\n";
    rc << "FONT " << dialog.fontPoints << ", " << Quoted(dialog.fontName) << "\n";
    rc << "BEGIN\n";
    for (const DialogControl& control : dialog.controls) {
        ControlClass kind = ClassOf(control.kind);
        DWORD style = WS_CHILD | WS_VISIBLE | kind.kindStyle | control.style;
        rc << "    CONTROL " << Quoted(control.text) << ", " << control.id << ", "
           << Quoted(kind.windowClass) << ", " << Hex(style) << ", " << control.x << ", "
           << control.y << ", " << control.width << ", " << control.height << "\n";
    }
    rc << "END\n\n";
}

// The version resource: what Windows shows of the file and what an installer compares, the
// product version in both the fixed part and the texts.
void WriteVersion(std::ostream& rc) {
    std::string numbers = kProductVersion;
    for (char& c : numbers) {
        if (c == '.') {
            c = ',';
        }
    }
    constexpr const char* kFileOsNtWindows32 = "0x40004";
    constexpr const char* kFileTypeDll = "0x2";
    rc << "1 VERSIONINFO\n";
    rc << "FILEVERSION " << numbers << "\nPRODUCTVERSION " << numbers << "\n";
    rc << "FILEFLAGSMASK 0x3F\nFILEFLAGS 0x0\nFILEOS " << kFileOsNtWindows32 << "\nFILETYPE "
       << kFileTypeDll << "\nFILESUBTYPE 0x0\n";
    rc << "BEGIN\n    BLOCK \"StringFileInfo\"\n    BEGIN\n        BLOCK \"040904B0\"\n        "
          "BEGIN\n";
    const std::string description = std::string(kProductName) + " mail client extension";
    const std::string original = "filvex.dll";
    const char* values[][2] = {{"CompanyName", "Morvane"},
                               {"FileDescription", description.c_str()},
                               {"FileVersion", kProductVersion},
                               {"InternalName", "filvex"},
                               {"OriginalFilename", original.c_str()},
                               {"ProductName", kProductName},
                               {"ProductVersion", kProductVersion}};
    for (const auto& value : values) {
        rc << "            VALUE " << Quoted(value[0]) << ", " << Quoted(value[1]) << "\n";
    }
    rc << "        END\n    END\n    BLOCK \"VarFileInfo\"\n    BEGIN\n"
       << "        VALUE \"Translation\", 0x409, 1200\n    END\nEND\n\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: filvex-resource-script OUT_DIR\n";
        return 2;
    }
    const std::string out = argv[1];
    const ModuleResources& resources = FilvexResources();
    std::ofstream rc(out + "/filvex.rc", std::ios::binary);
    std::ofstream list(out + "/resource_list.txt", std::ios::binary);
    rc << "// Written by filvex-resource-script from resources/; edit those, not this.\n\n";
    rc << "LANGUAGE 9, 1\n\n";
    rc << "STRINGTABLE\nBEGIN\n";
    for (const StringResource& string : resources.strings) {
        rc << "    " << string.id << ", " << Quoted(string.text) << "\n";
        list << "string " << string.id << "\n";
    }
    rc << "END\n\n";
    for (const DialogTemplate& dialog : resources.dialogs) {
        WriteDialog(rc, dialog);
        list << "dialog " << dialog.id << "\n";
    }
    for (const BitmapResource& bitmap : resources.bitmaps) {
        if (bitmap.bytes.empty()) {
            std::cerr << "filvex-resource-script: bitmap " << bitmap.id << " has no image\n";
            return 1;
        }
        std::string name = "bitmap_" + std::to_string(bitmap.id) + ".bmp";
        std::ofstream file(out + "/" + name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bitmap.bytes.data()),
                   static_cast<std::streamsize>(bitmap.bytes.size()));
        if (!file) {
            std::cerr << "filvex-resource-script: cannot write " << name << "\n";
            return 1;
        }
        rc << bitmap.id << " BITMAP " << Quoted(name.c_str()) << "\n";
        list << "bitmap " << bitmap.id << "\n";
    }
    WriteVersion(rc);
    list << "version " << kProductVersion << "\n";
    rc.flush();
    list.flush();
    if (!rc || !list) {
        std::cerr << "filvex-resource-script: cannot write into " << out << "\n";
        return 1;
    }
    return 0;
}
