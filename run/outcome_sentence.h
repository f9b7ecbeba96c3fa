// The sentence of an outcome in the list (run/run_outcomes.def) as a
// pattern (ECMAScript regular expression) that every sentence told for it
// matches: a value in braces matches any text, a part in braces holding
// other braces may be left out, and one holding " | " takes one of its forms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

namespace outcome_sentence_detail {

// The text inside the braces opened at `open`; `end` is set past its "}".
inline std::string_view braced(std::string_view sentence, std::size_t open, std::size_t& end) {
    int depth = 0;
    for (std::size_t i = open; i < sentence.size(); ++i) {
        if (sentence[i] == '{') ++depth;
        if (sentence[i] == '}' && --depth == 0) {
            end = i + 1;
            return sentence.substr(open + 1, i - open - 1);
        }
    }
    end = sentence.size();
    return sentence.substr(open + 1);
}

// `text` cut at each " | " outside braces.
inline std::vector<std::string_view> forms(std::string_view text) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}') --depth;
        if (depth == 0 && text.substr(i).starts_with(" | ")) {
            parts.push_back(text.substr(start, i - start));
            start = i + 3;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace outcome_sentence_detail

inline std::string outcomeSentencePattern(std::string_view sentence) {
    using namespace outcome_sentence_detail;
    std::string pattern;
    for (std::size_t i = 0; i < sentence.size();) {
        const char c = sentence[i];
        if (c != '{') {
            if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
                pattern += '\\';
            pattern += c;
            ++i;
            continue;
        }
        std::size_t end = i;
        const std::string_view inside = braced(sentence, i, end);
        const std::vector<std::string_view> parts = forms(inside);
        if (parts.size() > 1) {
            pattern += "(?:";
            for (std::size_t p = 0; p < parts.size(); ++p)
                pattern += (p == 0 ? "" : "|") + outcomeSentencePattern(parts[p]);
            pattern += ")";
        } else if (inside.find('{') != std::string_view::npos) {
            pattern += "(?:" + outcomeSentencePattern(inside) + ")?";
        } else {
            pattern += ".+";
        }
        i = end;
    }
    return pattern;
}

}  // namespace launcher
