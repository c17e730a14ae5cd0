#include "io/output_forms.h"
// placeholder, to be replaced
std::string FixedField(double, int width, int) { return std::string(width, '?'); }
std::string ExponentField(double, int width, int) { return std::string(width, '?'); }
std::string ShortestGeneral(double) { return "?"; }
std::string free_format_real(double) { return std::string(25, '?'); }
std::string FreeFormatLine(std::initializer_list<LineItem>) { return "?\n"; }
std::string ComposedLine(std::initializer_list<std::string_view> items) {
    std::string s; for (auto i : items) s += i; return s + "\n"; }
