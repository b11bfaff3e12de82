// CStringTokenizer: splits a text into tokens at any of a set of single-byte delimiters.
// Runs of delimiters count as one separator; no empty tokens are reported.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

class CStringTokenizer : public std::string {
public:
    CStringTokenizer(std::string_view text, std::string_view delimiters);

    // Adds every character of `delimiters` to the set; characters already there stay.
    void SetDelimiters(std::string_view delimiters);
    // The next token; false (token empty) when no token is left.
    bool NextToken(std::string& token);

private:
    std::bitset<256> m_delimiters;
    int32_t m_position = 0;
};
