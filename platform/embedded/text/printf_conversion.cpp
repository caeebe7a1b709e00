// How a conversion is read from its text and formatted: the platform's length prefixes sorted into
// 32- and 64-bit numbers, and the native formatter doing the rest, with a null text printed as
// "(null)".
#include "platform/embedded/text/printf_conversion.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace embedded {

// Reads the text after '%' as flags, width, precision, length prefix and type, and returns how
// many characters it used, or 0 with type 0 when no supported type follows. For example, "-08I64x"
// gives flags "-0", width 8, wide64 and type 'x', and returns 7.
std::size_t ParseConversion(std::string_view text, Conversion& out) {
    out = Conversion{};
    std::size_t i = 0;
    while (i < text.size() && std::strchr("-+ #0", text[i]) != nullptr) {
        out.flags.push_back(text[i++]);
    }
    // Without a leading digit the field keeps its earlier value. Digits stop being taken once the
    // value reaches 100000, so "1234567" leaves '7' behind, the type check fails on it and the
    // parse returns 0.
    auto number = [&](int& into) {
        if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            into = 0;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9' && into < 100000) {
                into = into * 10 + (text[i++] - '0');
            }
        }
    };
    number(out.width);
    if (i < text.size() && text[i] == '.') {
        ++i;
        // A dot with no digits after it means precision 0.
        out.precision = 0;
        number(out.precision);
    }
    // "I64" and "ll" both mark a 64-bit argument; a lone 'l' or 'h' is consumed but leaves it
    // 32-bit.
    if (text.substr(i, 3) == "I64") {
        out.wide64 = true;
        i += 3;
    } else if (text.substr(i, 2) == "ll") {
        out.wide64 = true;
        i += 2;
    } else if (i < text.size() && (text[i] == 'l' || text[i] == 'h')) {
        ++i;
    }
    if (i < text.size() && std::strchr("diuxXocsp", text[i]) != nullptr) {
        out.type = text[i++];
        return i;
    }
    out.type = 0;
    return 0;
}

ArgumentKind KindOf(const Conversion& conversion) {
    switch (conversion.type) {
    case 's':
    case 'p':
        return ArgumentKind::Text;
    case 0:
        return ArgumentKind::None;
    default:
        return conversion.wide64 ? ArgumentKind::Int64 : ArgumentKind::Int32;
    }
}

// The pattern is rebuilt from the parsed pieces with the native length prefix. bits holds the raw
// argument, which each case narrows to its type.
std::string FormatConversion(const Conversion& conversion, std::uint64_t bits) {
    // Appended piece by piece: GCC 12 warns falsely on "literal" + string at -O2.
    std::string pattern = "%";
    pattern += conversion.flags;
    if (conversion.width >= 0) {
        pattern += std::to_string(conversion.width);
    }
    if (conversion.precision >= 0) {
        pattern += '.';
        pattern += std::to_string(conversion.precision);
    }
    const char type = conversion.type;
    std::vector<char> out(64 +
                          static_cast<std::size_t>(conversion.width > 0 ? conversion.width : 0));
    // When snprintf reports a longer result than fits, the buffer grows to n + 1 and the call is
    // repeated; a negative result gives an empty string.
    auto print = [&](auto value) {
        for (;;) {
            const int n = std::snprintf(out.data(), out.size(), pattern.c_str(), value);
            if (n < 0) {
                return std::string();
            }
            if (static_cast<std::size_t>(n) < out.size()) {
                return std::string(out.data(), static_cast<std::size_t>(n));
            }
            out.resize(static_cast<std::size_t>(n) + 1);
        }
    };
    switch (type) {
    case 's': {
        const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(bits));
        pattern += 's';
        // "(null)" still passes through the pattern, so width and precision apply to it.
        return print(text == nullptr ? "(null)" : text);
    }
    case 'p':
        pattern += 'p';
        return print(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(bits)));
    case 'c':
        pattern += 'c';
        return print(static_cast<int>(static_cast<unsigned char>(bits)));
    case 'd':
    case 'i':
        if (conversion.wide64) {
            pattern += "lld";
            return print(static_cast<long long>(bits));
        }
        pattern += 'd';
        // Only the low 32 bits count and are read as signed: bits 0xFFFFFFFF prints -1.
        return print(static_cast<int>(static_cast<std::int32_t>(bits)));
    default:
        if (conversion.wide64) {
            pattern += "ll";
            pattern += type;
            return print(static_cast<unsigned long long>(bits));
        }
        pattern += type;
        // For u, x, X and o without a 64-bit prefix, the low 32 bits are printed unsigned: bits
        // 0x100000001 with 'x' gives "1".
        return print(static_cast<unsigned int>(static_cast<std::uint32_t>(bits)));
    }
}

} // namespace embedded
