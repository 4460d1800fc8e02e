// What a value typed by a person, read from a CSV file or computed by a
// calculation becomes in a field's bytes, written the way dBASE and the
// programs that read .dbf files expect it. Transfers that copy records (SDF,
// DBF) do not come through here: they keep bytes.
//
//   type    typed text accepted                     stored
//   N, F    blank; or a decimal number in the C     right-aligned, rounded half away
//           locale: blanks, optional sign, digits,  from zero to the field's decimals
//           optional point and digits (no           ("%*.*f"); -0 is stored as 0
//           exponent, no thousands separator)
//   D       blank; YYYYMMDD; day/month/year; or     YYYYMMDD; blank stays blank
//           year-month-day (ISO: a first number
//           of four digits), any one non-blank
//           character between the numbers
//   L       T F Y N ? in either case (blanks        the upper-case letter
//           around allowed); blank
//   others  any text, encoded in the table's        cut to the field (never inside a
//           code page                               character), blank-padded
//
// Two-digit years (typed as one or two digits) are read with a sliding
// window: the year ending in those digits that lies in this year - 79 ..
// this year + 20 (in 2026: 00-46 are 2000-2046, 47-99 are 1947-1999). A date
// that does not exist (month 13, 31 February, 29 February 2023, year 0) is
// refused.
//
// A refusal is a message that names the field (and the value), for the
// caller to show or report; the field's bytes are then unchanged. Every
// typed text is UTF-8.
#ifndef TALLY_DBF_FIELD_VALUE_H_
#define TALLY_DBF_FIELD_VALUE_H_

#include <string>
#include <string_view>

namespace tally {

class Codepage;
class FieldDesc;

// The window's reach past this year: two-digit years up to this year + 20
// are of this century.
inline constexpr int kYearWindowAhead = 20;

// Is the field's type one whose bytes are a number right-aligned (N, F)?
bool is_number_type(char type);

// Years from two digits through the window around `this_year`.
int window_year(int two_digits, int this_year);

// The text a person typed for `field` as the field's bytes (exactly
// field.length() of them) in `out`. False with the refusal in `message`.
bool field_bytes_from_text(const FieldDesc& field, const Codepage& codepage, std::string_view text, int this_year,
                           std::string& out, std::string& message);

// A calculation's number for an N or F field: right-aligned, rounded to the
// field's decimals. False when it does not fit, or is no finite number,
// with the refusal in `message`.
bool number_bytes(const FieldDesc& field, double value, std::string& out, std::string& message);

// The parts of the rules, for the form's date editor and the tests.
// A typed date as YYYYMMDD (blank: 8 blanks); false when it is not a date.
// `keep_century_of`, when not 0, is the year the editor showed as two
// digits: typing those same two digits keeps that year.
bool parse_date(std::string_view text, int this_year, int keep_century_of, std::string& yyyymmdd);
// Is y-m-d a date of the calendar (year 1-9999)?
bool is_real_date(int year, int month, int day);
// This year by the local clock.
int current_year();

}  // namespace tally

#endif  // TALLY_DBF_FIELD_VALUE_H_
