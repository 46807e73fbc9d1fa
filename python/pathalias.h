// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The name by which Qt reaches a path the caller gave as bytes. Qt 6 on Linux
// names files in UTF-8 only, so a path whose bytes are not UTF-8 cannot be
// handed to QFile as it is. Such a path is reached through descriptors held
// open here (O_PATH: no read, no lock, no permission beyond search) under
// their /proc/self/fd aliases, which are UTF-8 whatever the bytes:
//   - its folder's descriptor, "/proc/self/fd/N", and the file as
//     "/proc/self/fd/N/NAME" when the name itself is UTF-8;
//   - else the file's own descriptor, "/proc/self/fd/M" (its tm.meta is still
//     looked for in the folder alias).
// The aliases name the files while this object lives; the start-up's current
// archive and every TMFile made over it share it. A UTF-8 path is used as it
// is, and every answer below is then what QFileInfo gives for it.
#include <QString>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cvekutil {

class PathAlias
{
public:
    // Why no name could be made: the path does not exist (a part of it is
    // missing or not searchable), or it cannot be aliased (no /proc, no
    // descriptor left), `why()` saying which.
    enum class Fault { None, Missing, NotNameable };

    explicit PathAlias(std::string bytes);
    // Whether Qt reaches the file these bytes name by the text it decodes them to.
    static bool nameable(const std::string& bytes);
    ~PathAlias();
    PathAlias(const PathAlias&) = delete;
    PathAlias& operator=(const PathAlias&) = delete;

    Fault fault() const { return fault_; }
    const std::string& why() const { return why_; }
    bool aliased() const { return !fds_.empty(); }
    // Reached through its own descriptor: file() holds neither its name (nor
    // its suffix) nor its folder, which folder() gives.
    bool byOwnDescriptor() const { return byOwnDescriptor_; }

    // The bytes as the caller gave them.
    const std::string& given() const { return given_; }
    // The path Qt opens the file by.
    const QString& file() const { return file_; }
    // The folder the path names the file in (links not followed).
    QString folder() const;
    // The folder of the file the path resolves to (links followed); empty
    // when it does not exist.
    QString canonicalFolder() const;
    // A path of Qt's, or a line that holds some, as the caller's bytes: the
    // aliases in it replaced by what they stand for, for lines the user reads.
    std::string shown(const QString& text) const;
    // The path made absolute, as the caller's bytes.
    std::string absolute() const;

private:
    // Opens `bytes` as O_PATH (a folder when asked) and returns its alias;
    // empty, with the fault set, when it cannot.
    QString hold(const std::string& bytes, bool folder, const std::string& shownAs);
    void alias(const std::string& bytes);

    std::string given_;
    QString file_;
    QString folder_;
    QString canonicalFolder_;
    bool byOwnDescriptor_ = false;
    Fault fault_ = Fault::None;
    std::string why_;
    std::vector<int> fds_;
    // Each alias and the absolute bytes it stands for.
    std::vector<std::pair<QString, std::string>> names_;
};

} // namespace cvekutil
