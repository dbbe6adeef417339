#pragma once

#include <QString>

// Abstract base of the cipher wrappers. The rest of the program only uses each
// class's class-level encryptString/decryptString pair; the virtual pair works
// file to file with a layout of its own.
class zekVirtualEncryption
{
public:
    // 1 on success; 0 when the files cannot be read or written.
    virtual int doEncrypt(QString inputPath, QString outputPath, QString password) = 0;
    // 0 when the password does not fit the file (nothing is written) or the
    // input cannot be read, the output not written or the content is damaged.
    virtual int doDecrypt(QString inputPath, QString outputPath, QString password) = 0;
};
