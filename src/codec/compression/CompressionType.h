#pragma once

// Stored with every file of an archive and in the settings.
enum CompressionType {
    CompNone = 0,
    CompGZip = 1,
    CompBZip2 = 2
};

inline constexpr int CompressionTypeFirst = CompNone;
inline constexpr int CompressionTypeLast = CompBZip2;

// True for the types 0 to 2: a chunk stored under any other holds nothing.
inline constexpr bool isKnownCompressionType(long long type)
{
    return type >= CompressionTypeFirst && type <= CompressionTypeLast;
}

// The level handed to zlib and bzip2; the settings offer these two.
enum CompressionStrength {
    StrengthFastest = 1,
    StrengthBest = 9
};
