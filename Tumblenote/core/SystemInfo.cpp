/*
 * Keeps named texts in two parallel vectors, where one index addresses both, and writes them to a
 * temp file on request. The file belongs to a shared owner object, which copies of a CSystemInfo
 * hold together. A later SetValue does not reach a file already written; WriteToFile has to run
 * again for that.
 */
#include "Tumblenote/core/SystemInfo.h"

#include "platform/core/AsciiCase.h"
#include "platform/core/BufferedWrite.h"
#include "platform/core/OsVersion.h"
#include "platform/core/TempFile.h"

#include <unistd.h>

#include <cstdio>

// The file deletes itself when the last copy of the system information that names it goes.
struct CSystemInfo::OwnedFile {
    std::string path;
    ~OwnedFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

int CSystemInfo::Find(const std::string& name) const {
    for (size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == name) return static_cast<int>(i);
    return -1;
}

void CSystemInfo::SetValue(const std::string& name, const std::string& value) {
    const int index = Find(name);
    if (index >= 0) {
        m_values[index] = value;
        return;
    }
    m_names.push_back(name);
    m_values.push_back(value);
}

const std::string& CSystemInfo::GetName(int index) const {
    if (index < 0 || index >= GetCount()) throw CSystemInfoException(CSystemInfoException::kIndexOutOfRange);
    return m_names[index];
}

const std::string& CSystemInfo::GetValueAt(int index) const {
    // SetValue appends to both vectors together, so the count of names bounds m_values too.
    if (index < 0 || index >= GetCount()) throw CSystemInfoException(CSystemInfoException::kIndexOutOfRange);
    return m_values[index];
}

const std::string& CSystemInfo::GetValue(const std::string& name) const {
    const int index = Find(name);
    if (index < 0) throw CSystemInfoException(CSystemInfoException::kNameNotFound);
    return m_values[index];
}

std::string CSystemInfo::GetFilePath() const { return m_file ? m_file->path : std::string(); }

void CSystemInfo::AddOperatingSystem() {
    char text[1024];
    if (GetOsVersionText(text, sizeof text)) SetValue("Operating System", text);
}

bool CSystemInfo::WriteToFile() {
    // The old file is let go first, so a failed creation below leaves GetFilePath empty instead of
    // naming outdated text.
    m_file.reset();
    char path[4096];
    const int fd = CreateTempFile("sysinfo", "txt", path, sizeof path);
    // The result is true here as well; a caller sees the failure only by an empty GetFilePath.
    if (fd == INVALID_HANDLE_VALUE) return true;
    for (size_t i = 0; i < m_names.size(); ++i) {
        const std::string name = platform::AsciiLowerText(m_names[i]);
        BufferedWrite(fd, "%s: %s\r\n", name.c_str(), m_values[i].c_str());
        FlushBufferedWrite(fd);
    }
    close(fd);
    m_file = std::make_shared<OwnedFile>();
    m_file->path = path;
    return true;
}
