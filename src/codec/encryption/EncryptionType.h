#pragma once

// Cipher numbers. They are stored with every chunk of an archive and in the
// settings, so the values never change.
enum EncryptionType {
    EncSerpent = 0,
    EncAES = 1,
    EncBlowfish = 2,
    EncCAST256 = 3,
    EncGOST = 4,
    EncIDEA = 5,
    EncMARS = 6,
    EncRC6 = 7,
    EncSafer = 8,
    EncSHACAL2 = 9,
    EncTripleDES = 10,
    EncTwofish = 11,
    EncXTEA = 12,
    EncSkipJack = 13,
    EncCamellia = 14
};

inline constexpr int EncryptionTypeFirst = EncSerpent;
inline constexpr int EncryptionTypeLast = EncCamellia;
