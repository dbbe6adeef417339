#pragma once

// Stored with every file of an archive and in the settings.
enum CompressionType {
    CompNone = 0,
    CompGZip = 1,
    CompBZip2 = 2
};

inline constexpr int CompressionTypeFirst = CompNone;
inline constexpr int CompressionTypeLast = CompBZip2;

// The level handed to zlib and bzip2; the settings offer these two.
enum CompressionStrength {
    StrengthFastest = 1,
    StrengthBest = 9
};
