// The one definition of what a search matches, shared by every store: titles and keywords become
// index terms, query words become term prefixes. A query word matches where it starts a word of
// the text ("cat" finds "Cats & Dogs", "rain" does not find "train"), letter case and the
// Windows-1252 accents ignored ("munchen" finds "M\xfcnchen"), and symbols count as they are
// typed ("c++" finds "C++ in 10 minutes", "&" finds "Tom & Jerry").
#pragma once
#include <string>
#include <vector>

// Windows-1252 text folded to lower case without accents ("M\xdcNCHEN" -> "munchen"); ligatures
// and sharp s spelt out ("\xdf" -> "ss").
std::string fold_text(const std::string& s);

// Index terms of a text, blank-separated, each made only of [a-z0-9_] (what the store's tokenizer
// keeps): for every blank-separated run, the folded run from each place where a word starts
// (the run's start, or a byte after a symbol). Symbols are written as '_' and two hex digits.
std::string index_terms(const std::string& text);

// The term prefix a query word must start (the word folded and written like index terms).
// Empty when the word is empty.
std::string query_term(const std::string& word);
