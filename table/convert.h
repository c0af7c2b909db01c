// Values to cell texts: what `Header`, `Append` and `Footer` accept.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <exception>
#include <optional>
#include <ostream>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace table {

/// Text forms of float and double: the shortest decimal that reads back to
/// the same number at that precision, never with an exponent.
std::string FormatFloat(float v);
std::string FormatFloat(double v);

namespace detail {
template <class T>
concept TextLike = std::convertible_to<const T&, std::string_view>;
template <class T>
concept HasFormat = requires(const T& v) {
  { v.Format() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};
template <class T>
concept Streamable = requires(std::ostream& os, const T& v) { os << v; };
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
concept Bytes =
    std::same_as<T, std::vector<unsigned char>> || std::same_as<T, std::vector<std::byte>>;
template <class T>
concept List = std::ranges::input_range<T> && !TextLike<T> && !HasFormat<T> && !HasString<T>;
// A list whose elements are texts already.
template <class T>
concept TextList =
    List<T> && std::ranges::forward_range<const T> && TextLike<std::ranges::range_value_t<const T>>;
template <class>
inline constexpr bool kAlwaysFalse = false;
}  // namespace detail

/// The text of one value: texts as they are, integers in decimal, floating
/// point by `FormatFloat`, booleans "true"/"false", absent values (nullptr,
/// an empty optional, std::monostate) empty, byte vectors as text, values
/// with `Format()` or `String()` by those, errors by their message, lists as
/// "[a b c]", anything else streamable by its stream form.
template <class T>
std::string ConvertToString(const T& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, std::monostate>) {
    return {};
  } else if constexpr (detail::TextLike<D>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<D, char>) {
    return std::string(1, v);
  } else if constexpr (std::is_integral_v<D>) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
  } else if constexpr (std::is_same_v<D, float>) {
    return FormatFloat(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    return FormatFloat(static_cast<double>(v));
  } else if constexpr (detail::Bytes<D>) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size());
  } else if constexpr (detail::IsOptional<D>::value) {
    return v ? ConvertToString(*v) : std::string();
  } else if constexpr (detail::HasFormat<D>) {
    return std::string(v.Format());
  } else if constexpr (std::derived_from<D, std::exception>) {
    return v.what();
  } else if constexpr (std::is_same_v<D, std::error_code>) {
    return v.message();
  } else if constexpr (detail::HasString<D>) {
    return std::string(v.String());
  } else if constexpr (detail::List<D>) {
    std::string out = "[";
    bool first = true;
    for (auto&& e : v) {
      if (!first) out.push_back(' ');
      first = false;
      out += ConvertToString(static_cast<std::ranges::range_value_t<D>>(e));
    }
    out.push_back(']');
    return out;
  } else if constexpr (detail::Streamable<D>) {
    std::ostringstream os;
    os << v;
    return std::move(os).str();
  } else {
    static_assert(detail::kAlwaysFalse<D>, "value has no text form");
  }
}

/// The cell texts of what a caller passes to `Header` or `Append`: one list
/// of texts is taken as it is (moved when given as an rvalue); one other list
/// gives one cell per element; one value gives one cell; several values give
/// one cell each.
template <class... Args>
std::vector<std::string> CellsOf(Args&&... args) {
  if constexpr (sizeof...(Args) == 1) {
    return [](auto&& v) {
      using D = std::remove_cvref_t<decltype(v)>;
      if constexpr (std::is_same_v<D, std::vector<std::string>>) {
        return std::vector<std::string>(std::forward<decltype(v)>(v));
      } else if constexpr (detail::List<D>) {
        std::vector<std::string> cells;
        if constexpr (std::ranges::sized_range<D>) cells.reserve(std::ranges::size(v));
        for (auto&& e : v)
          cells.push_back(ConvertToString(static_cast<std::ranges::range_value_t<D>>(e)));
        return cells;
      } else {
        return std::vector<std::string>{ConvertToString(v)};
      }
    }(std::forward<Args>(args)...);
  } else {
    std::vector<std::string> cells;
    cells.reserve(sizeof...(Args));
    (cells.push_back(ConvertToString(args)), ...);
    return cells;
  }
}

}  // namespace table
