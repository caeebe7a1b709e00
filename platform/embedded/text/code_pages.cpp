// The conversion through the native converters: ASCII text of a code page that keeps ASCII is taken
// as it stands, each thread keeps its converters open, and a sequence that cannot be read becomes
// the replacement character.
#include "platform/embedded/text/code_pages.h"

#include <cerrno>
#include <iconv.h>
#include <map>

namespace embedded {
namespace {

std::string IconvName(std::uint32_t codePage) {
    switch (codePage) {
    case 65001:
        return "UTF-8";
    case 1200:
        return "UTF-16LE";
    case 1201:
        return "UTF-16BE";
    case 20127:
        return "ASCII";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case 50220:
    case 50221:
    case 50222:
        return "ISO-2022-JP";
    case 51932:
        return "EUC-JP";
    case 51949:
        return "EUC-KR";
    case 52936:
        return "HZ";
    case 54936:
        return "GB18030";
    case 936:
        return "GBK";
    case 950:
        return "BIG5";
    case 10000:
        return "MACINTOSH";
    default:
        break;
    }
    if (codePage >= 28591 && codePage <= 28606) {
        return "ISO-8859-" + std::to_string(codePage - 28590);
    }
    return "CP" + std::to_string(codePage);
}

// Code pages without shift states whose bytes below 0x80 are ASCII: text made of such bytes
// alone, most of what messages carry, is its own UTF-8.
bool AsciiCompatible(std::uint32_t codePage) {
    return (codePage >= 1250 && codePage <= 1258) || codePage == 874 || codePage == 20127 ||
           codePage == 65001 || (codePage >= 28591 && codePage <= 28606);
}

bool AllAscii(std::string_view bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// A thread's converters, one per code page, opened on first use and closed with the thread:
// opening one costs far more than a short text's conversion. (A converter serves one thread
// at a time, hence one set per thread.)
class Converters {
  public:
    ~Converters() {
        for (auto& [codePage, converter] : open) {
            iconv_close(converter);
        }
    }

    iconv_t For(std::uint32_t codePage) {
        auto found = open.find(codePage);
        if (found != open.end()) {
            iconv(found->second, nullptr, nullptr, nullptr, nullptr); // back to the first state
            return found->second;
        }
        iconv_t converter = iconv_open("UTF-8", IconvName(codePage).c_str());
        if (converter != reinterpret_cast<iconv_t>(-1)) {
            open.emplace(codePage, converter);
        }
        return converter;
    }

  private:
    std::map<std::uint32_t, iconv_t> open;
};

} // namespace

std::optional<std::string> DecodeToUtf8(std::string_view bytes, std::uint32_t codePage) {
    if (AsciiCompatible(codePage) && AllAscii(bytes)) {
        return std::string(bytes);
    }
    thread_local Converters converters;
    iconv_t converter = converters.For(codePage);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* next = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = iconv(converter, &in, &inLeft, &next, &outLeft);
        out.append(buffer, static_cast<std::size_t>(next - buffer));
        if (result == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                continue;
            }
            // An invalid or cut-off sequence: mark it and go on after its first byte.
            out.append("\xEF\xBF\xBD");
            ++in;
            --inLeft;
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

} // namespace embedded
