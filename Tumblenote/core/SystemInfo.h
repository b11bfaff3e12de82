// CSystemInfo: the report's named texts (the crashed program and its version, the operating
// system, the user's contact details, the report type and the description), in the order they
// were first set, and the small text file "sysinfo_N.txt" that holds them for the view archive.
//
// Copies share the file: it is deleted when the last copy that holds its path goes (or writes a
// new one), never while another copy still names it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class CSystemInfoException {
public:
    static constexpr int kNameNotFound = 1;
    static constexpr int kIndexOutOfRange = 2;
    explicit CSystemInfoException(int code) : m_code(code) {}
    int GetCode() const { return m_code; }

private:
    int m_code;
};

class CSystemInfo {
public:
    // Index of the entry with this name, or -1.
    int Find(const std::string& name) const;
    // Replaces the value of an existing name, else appends the entry.
    void SetValue(const std::string& name, const std::string& value);
    // Throw a CSystemInfoException with code 2 for a bad index.
    const std::string& GetName(int index) const;
    const std::string& GetValueAt(int index) const;
    // The value of a name; throws code 1 when there is none.
    const std::string& GetValue(const std::string& name) const;
    int GetCount() const { return static_cast<int>(m_names.size()); }

    // The file's path ("" before it is written, or when it could not be made).
    std::string GetFilePath() const;
    // Sets "Operating System" from GetOsVersionText; sets nothing when that fails.
    void AddOperatingSystem();
    // Writes "name: value\r\n" per entry (the name in lower case) into a fresh temp file
    // sysinfo_N.txt, replacing the file written before. True.
    bool WriteToFile();

private:
    struct OwnedFile;
    std::vector<std::string> m_names;
    std::vector<std::string> m_values;
    std::shared_ptr<OwnedFile> m_file;
};
