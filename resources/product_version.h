// The product's name and version, as the About box shows them and as the Windows module's
// version resource and its setup program carry them.
#pragma once

inline constexpr char kProductName[] = "Filvex";
inline constexpr char kProductVersion[] = "4.3.3.128";
