// SPDX-License-Identifier: BSD-3-Clause
#include "tools/util/parsingexception.h"

namespace {
// Every message starts with this prefix. Subclasses build their own text from it because the base
// class fixes its runtime_error text to the prefix alone.
const char* const kBase = "Error while parsing file";
}

// The base carries only the prefix. Each subclass overrides what() to return its own message_, so
// this runtime_error text is not what they report.
ParsingException::ParsingException() : std::runtime_error(kBase) {}
ParsingException::~ParsingException() = default;
const char* ParsingException::what() const noexcept
{
    return std::runtime_error::what();
}

// For the file "a.json", what() gives "Error while parsing file:\nFailed to open file: a.json".
FileOpenException::FileOpenException(const std::string& file)
    : message_(std::string(kBase) + ":\n" + "Failed to open file: " + file)
{}
FileOpenException::~FileOpenException() = default;
// The returned pointer points into message_ and is valid only while the exception object lives.
const char* FileOpenException::what() const noexcept
{
    return message_.c_str();
}

// Unlike the other subclasses, this one joins prefix and text with ": " on one line, with no line
// break.
GeneralParsingException::GeneralParsingException(const std::string& text) : message_(std::string(kBase) + ": " + text)
{}
GeneralParsingException::~GeneralParsingException() = default;
const char* GeneralParsingException::what() const noexcept
{
    return message_.c_str();
}

MissingKeyException::MissingKeyException(const std::string& key)
    : message_(std::string(kBase) + ":\n" + "Missing a key: " + key)
{}
MissingKeyException::~MissingKeyException() = default;
const char* MissingKeyException::what() const noexcept
{
    return message_.c_str();
}

// For key "id", expected "int" and got "QString", the message ends in "The value's type for the id
// key is wrong: Expected int but got QString".
UnexpectedValueTypeException::UnexpectedValueTypeException(const std::string& key, const std::string& expected,
                                                           const std::string& got)
    : message_(std::string(kBase) + ":\n" + "The value's type for the " + key + " key is wrong: " + "Expected " +
               expected + " but got " + got)
{}
UnexpectedValueTypeException::~UnexpectedValueTypeException() = default;
const char* UnexpectedValueTypeException::what() const noexcept
{
    return message_.c_str();
}

HexStringToIntException::HexStringToIntException(const std::string& text)
    : message_(std::string(kBase) + ":\n" + "Failed to convert the hex string to int: " + text)
{}
HexStringToIntException::~HexStringToIntException() = default;
const char* HexStringToIntException::what() const noexcept
{
    return message_.c_str();
}
