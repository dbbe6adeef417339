#pragma once

#include <QString>

// Upper-case hexadecimal digest of the text's bytes (zekTextBytesForDigest:
// Latin-1 when it holds the text, else UTF-8), every character counted,
// U+0000 included.
QString zekHash_Whirlpool(QString text); // 128 characters
QString zekHash_Tiger(QString text);     // 48 characters, 0x01 padding
QString zekHash_MD5(QString text);       // 32 characters
QString zekHash_RIPEMD(QString text);    // 64 characters, RIPEMD-256
QString zekHash_SHA512(QString text);    // 128 characters
