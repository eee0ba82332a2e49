// Readable, stable names for value-parameterised cases: a case's `name` member where it has one,
// otherwise what the case prints (its PrintTo, numbers, tuples of numbers), reduced to letters,
// digits and underscores. A case that would print as a byte dump is named by its index, so no
// name ever carries addresses that change from run to run.
#pragma once

#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace j62test {

inline std::string NameFromText(const std::string& text)
{
    std::string name;
    for (char c : text) {
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (word) {
            name += c;
        } else if (c == '-') {
            name += 'm'; // a minus sign, so -5 and 5 stay apart
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

template <class T, class = void> struct HasNameMember : std::false_type {};
template <class T> struct HasNameMember<T, std::void_t<decltype(std::declval<const T&>().name)>> : std::true_type {};

struct ReadableName {
    template <class T> std::string operator()(const testing::TestParamInfo<T>& info) const
    {
        std::string name;
        if constexpr (HasNameMember<T>::value) {
            name = NameFromText(std::string(info.param.name));
        } else {
            const std::string printed = testing::PrintToString(info.param);
            if (printed.find("-byte object <") == std::string::npos) name = NameFromText(printed);
        }
        return name.empty() ? "Case" + std::to_string(info.index) : name;
    }
};

} // namespace j62test
