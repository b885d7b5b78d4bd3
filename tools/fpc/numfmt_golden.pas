{ Prints the golden table of the class library's number and date texts (tab-separated) that
  platform/classlib/tests compares our routines against. Every value is identified by its
  64-bit pattern so that the table carries doubles exactly. }
program numfmt_golden;

{$mode objfpc}{$H+}

uses
  SysUtils, Math, DateUtils, IniFiles, Classes;

const
  FixedDigits = 4;
  Patterns: array[0..5] of string = ('0.0##', '0.000', '+0.000;-0.000;0.000', '0.000E+00', '0.00', '0');
  DatePatterns: array[0..11] of string = ('yyyy-mm-dd hh:nn:ss', 'yy-m-d h:n:s', 'dd.mm.yyyy', 'hh:mm',
    'h:mm:ss.zzz', 'yyyymmdd_hhnnss', '''at'' hh:nn ''on'' dd', '"day" d "month" m', 'mm-dd hh:mm',
    'm', 'n:s', 'yyyy-mm-dd hh:nn:ss.zzz');

function Bits(v: Double): string;
var
  b: QWord;
begin
  Move(v, b, SizeOf(b));
  Result := IntToHex(b, 16);
end;

function FromBits(b: QWord): Double;
begin
  Move(b, Result, SizeOf(Result));
end;

{ Each text is computed under its own guard, so a raising routine marks only its own cell. }
function SafeGeneral(v: Double; prec: Integer): string;
begin
  try
    Result := FloatToStrF(v, ffGeneral, prec, 0);
  except
    Result := '!ERR';
  end;
end;

function SafeFixed(v: Double; digits: Integer): string;
begin
  try
    Result := FloatToStrF(v, ffFixed, 15, digits);
  except
    Result := '!ERR';
  end;
end;

function SafeFormat(const pattern: string; v: Double): string;
begin
  try
    Result := FormatFloat(pattern, v);
  except
    Result := '!ERR';
  end;
end;

function SafeRound(v: Double): string;
begin
  if IsNan(v) or IsInfinite(v) or (Abs(v) >= 9.2e18) then
    Result := '-'
  else
    Result := IntToStr(Round(v));
end;

procedure NumRow(v: Double);
var
  line: string;
  i: Integer;
begin
  line := 'num'#9 + Bits(v) + #9 + FloatToStrF(v, ffExponent, 17, 0) + #9 + FloatToStr(v) + #9 +
    SafeGeneral(v, 10) + #9 + SafeGeneral(v, 6);
  for i := 0 to FixedDigits do
    line := line + #9 + SafeFixed(v, i);
  for i := Low(Patterns) to High(Patterns) do
    line := line + #9 + SafeFormat(Patterns[i], v);
  line := line + #9 + SafeRound(v);
  WriteLn(line);
end;

procedure NumRows;
var
  one, zero: Double;
begin
  one := 1.0;
  zero := 0.0;
  NumRow(0); NumRow(-zero); NumRow(0.5); NumRow(1.5); NumRow(2.5); NumRow(3.5); NumRow(-0.5);
  NumRow(-1.5); NumRow(-2.5); NumRow(9.5); NumRow(10.5); NumRow(1.005); NumRow(0.125); NumRow(0.375);
  NumRow(0.05); NumRow(0.015); NumRow(0.025); NumRow(0.035); NumRow(0.045); NumRow(2.675); NumRow(1.115);
  NumRow(0.0005); NumRow(0.0015); NumRow(1234.5); NumRow(0.1); NumRow(0.2); NumRow(0.3);
  NumRow(one / 3); NumRow(2 * one / 3); NumRow(-one / 3); NumRow(sqrt(2 * one)); NumRow(Pi);
  NumRow(1e-4); NumRow(1e-5); NumRow(1e-6); NumRow(1e-7); NumRow(1e-10); NumRow(1e-20);
  NumRow(0.00001234); NumRow(0.0001234); NumRow(0.00015); NumRow(0.000015); NumRow(0.0000015);
  NumRow(1.5e-7); NumRow(632.8); NumRow(0.0125); NumRow(123456.789); NumRow(123456.789012345);
  NumRow(123.456); NumRow(-123.456); NumRow(12345.6789); NumRow(7); NumRow(42); NumRow(-1); NumRow(100);
  NumRow(1000000); NumRow(99999.5); NumRow(999999.5); NumRow(1234567890); NumRow(9999999999);
  NumRow(9999999999.5); NumRow(12345678901); NumRow(99999999995); NumRow(123456789012);
  NumRow(1e14); NumRow(999999999999999.0); NumRow(1e15); NumRow(4.5e15); NumRow(1e16); NumRow(1e17);
  NumRow(9007199254740992.0); NumRow(1e19); NumRow(-5e18); NumRow(1e20); NumRow(1.5e20); NumRow(-2.5e-10);
  NumRow(0.99999); NumRow(0.999999999999999); NumRow(0.9999999999999999); NumRow(9.9999999999);
  NumRow(1234565); NumRow(1234575); NumRow(0.0009765625); NumRow(12345678905.0); NumRow(1234567890123455.0);
  NumRow(9.9999999e-6); NumRow(0.0000099999999999); NumRow(9.9e16); NumRow(1e22); NumRow(1e23);
  NumRow(FromBits(QWord($4090D9FFFFFFFFFE))); { 1078.4999999999995: the 15-digit text rounds up }
  NumRow(FromBits(QWord($C2D321697DFD5924))); { -84136898852196.5625 }
  NumRow(1e100); NumRow(1e-100); NumRow(1e300); NumRow(-1e-300);
  { Fixed texts longer than 255 characters turn into exponent texts: just below, at and above. }
  NumRow(9.989e251); NumRow(1e252); NumRow(1.5e252); NumRow(-2e252); NumRow(1.2345678e253);
  NumRow(-1e254); NumRow(-9.9e253); NumRow(5.55e255);
  NumRow(FromBits(QWord($7FEFFFFFFFFFFFFF))); { largest double }
  NumRow(FromBits(QWord($0010000000000000))); { smallest normal }
  NumRow(FromBits(QWord($0000000000000001))); { smallest subnormal }
  NumRow(NaN); NumRow(Infinity); NumRow(NegInfinity);
end;

procedure DateRows(t: TDateTime);
var
  i: Integer;
  y, mo, d, h, n, s, ms: Word;
begin
  DecodeDateTime(t, y, mo, d, h, n, s, ms);
  WriteLn('decode'#9, Bits(t), #9, y, #9, mo, #9, d, #9, h, #9, n, #9, s, #9, ms);
  for i := Low(DatePatterns) to High(DatePatterns) do
    WriteLn('date'#9, Bits(t), #9, DatePatterns[i], #9, FormatDateTime(DatePatterns[i], t));
end;

procedure EncodeRow(y, mo, d, h, n, s, ms: Word);
begin
  WriteLn('encode'#9, y, #9, mo, #9, d, #9, h, #9, n, #9, s, #9, ms, #9,
    Bits(EncodeDateTime(y, mo, d, h, n, s, ms)));
end;

{ An integer text as the class library reads it, beside our answers ('=' where ours is the
  same). Our decisions: TryStrToInt stays strict decimal, as FITS cards, XISF attributes, .wft
  sizes and the contract switches write their integers in decimal and a blank or a prefix there
  is a damaged value; the INI reads take the class library's blanks and prefixes ($, 0x, &, %),
  as settings and set files edited by hand or written by other tools may hold them, but a value
  beyond the type's range gives the default instead of a wrapped or cut value. }
procedure IntRow(const text, oursTry, oursInt, oursInt64: string);
var
  f: TMemIniFile;
  v: Integer;
  fpcTry, fpcInt, fpcInt64: string;
begin
  if TryStrToInt(text, v) then fpcTry := IntToStr(v) else fpcTry := 'fail';
  f := TMemIniFile.Create('');
  f.WriteString('S', 'k', text);
  fpcInt := IntToStr(f.ReadInteger('S', 'k', -999));
  fpcInt64 := IntToStr(f.ReadInt64('S', 'k', -999));
  f.Free;
  if oursTry <> '=' then fpcTry := fpcTry + #9 + oursTry else fpcTry := fpcTry + #9 + fpcTry;
  if oursInt <> '=' then fpcInt := fpcInt + #9 + oursInt else fpcInt := fpcInt + #9 + fpcInt;
  if oursInt64 <> '=' then fpcInt64 := fpcInt64 + #9 + oursInt64 else fpcInt64 := fpcInt64 + #9 + fpcInt64;
  WriteLn('int'#9, text, #9, fpcTry, #9, fpcInt, #9, fpcInt64);
end;

procedure IntRows;
begin
  IntRow(' 5', 'fail', '=', '='); IntRow('  -7', 'fail', '=', '='); IntRow('5 ', '=', '=', '=');
  IntRow('$10', 'fail', '=', '='); IntRow('$ff', 'fail', '=', '='); IntRow('0x10', 'fail', '=', '=');
  IntRow('0X10', 'fail', '=', '='); IntRow('-$10', 'fail', '=', '='); IntRow('-0x10', 'fail', '=', '=');
  IntRow('&17', 'fail', '=', '='); IntRow('%101', 'fail', '=', '='); IntRow('+5', '=', '=', '=');
  IntRow('0012', '=', '=', '='); IntRow('1e3', '=', '=', '='); IntRow('10h', '=', '=', '=');
  IntRow('$', '=', '=', '='); IntRow('0x', '=', '=', '='); IntRow('0x1g', '=', '=', '='); IntRow('', '=', '=', '=');
  IntRow('-', '=', '=', '='); IntRow('- 5', '=', '=', '='); IntRow('+-5', '=', '=', '='); IntRow('5.0', '=', '=', '=');
  IntRow('2147483647', '=', '=', '='); IntRow('-2147483648', '=', '=', '=');
  IntRow('2147483648', 'fail', '-999', '='); IntRow('-2147483649', 'fail', '-999', '=');
  IntRow('4294967296', 'fail', '-999', '='); IntRow('$FFFFFFFF', 'fail', '=', '=');
  IntRow('$1FFFFFFFF', 'fail', '-999', '='); IntRow('9223372036854775807', 'fail', '-999', '=');
  IntRow('9223372036854775808', '=', '=', '='); IntRow('$7FFFFFFFFFFFFFFF', 'fail', '-999', '=');
  IntRow('$FFFFFFFFFFFFFFFF', 'fail', '-999', '=');
end;

{ One line of a section as the class library's INI reader takes it: the keys it lists, each as
  {key}={value}, beside ours ('=' where the same). '#' starts no comment (only ';' does), so our
  reader takes "#a=1" as the key "#a" too; a line without "=" is no key for us (the class library
  lists it under an empty name). }
procedure LineRow(const line, ours: string);
var
  f: TMemIniFile;
  lines, keys: TStringList;
  i: Integer;
  s: string;
begin
  lines := TStringList.Create;
  keys := TStringList.Create;
  lines.Add('[S]');
  lines.Add(line);
  f := TMemIniFile.Create('');
  f.SetStrings(lines);
  f.ReadSection('S', keys);
  s := '';
  for i := 0 to keys.Count - 1 do
    s := s + '{' + keys[i] + '}={' + f.ReadString('S', keys[i], '?') + '}';
  if ours = '=' then s := s + #9 + s else s := s + #9 + ours;
  WriteLn('iniline'#9, line, #9, s);
  f.Free;
  lines.Free;
  keys.Free;
end;

procedure LineRows;
begin
  LineRow('#a=1', '='); LineRow('# d = 4', '='); LineRow(';b=2', '='); LineRow(' ;c=3', '=');
  LineRow('#', ''); LineRow('#x', ''); LineRow('a#b=1', '='); LineRow('=v', '{}={v}'); LineRow('k==v', '=');
  LineRow('  k = v ; c ', '=');
end;

begin
  DefaultFormatSettings.DecimalSeparator := '.';
  DefaultFormatSettings.ThousandSeparator := ',';
  DefaultFormatSettings.DateSeparator := '-';
  DefaultFormatSettings.TimeSeparator := ':';
  WriteLn('# Generated by tools/fpc/numfmt_golden.pas (Free Pascal ', {$I %FPCVERSION%}, '); do not edit.');
  WriteLn('# num: bits, value, FloatToStr, FloatToStrF(ffGeneral,10), (ffGeneral,6), ',
    'FloatToStrF(ffFixed,15,0..4), FormatFloat ''0.0##'' ''0.000'' ''+0.000;-0.000;0.000'' ''0.000E+00'' ',
    '''0.00'' ''0'', Round');
  WriteLn('# decode: bits, year, month, day, hour, minute, second, ms');
  WriteLn('# date: bits, FormatDateTime pattern, text');
  WriteLn('# encode: year, month, day, hour, minute, second, ms, bits');
  WriteLn('# int: text, TryStrToInt (class library, ours), TMemIniFile.ReadInteger default -999 (class library, ',
    'ours), ReadInt64 (class library, ours)');
  WriteLn('# iniline: a line of section S, the keys read as {key}={value} (class library, ours)');
  NumRows;
  IntRows;
  LineRows;
  EncodeRow(1899, 12, 30, 0, 0, 0, 0);
  EncodeRow(1970, 1, 1, 0, 0, 0, 0);
  EncodeRow(2000, 2, 29, 12, 0, 0, 0);
  EncodeRow(2024, 2, 29, 23, 59, 59, 999);
  EncodeRow(1900, 3, 1, 6, 30, 15, 250);
  EncodeRow(1800, 1, 1, 18, 0, 0, 0);
  EncodeRow(9999, 12, 31, 23, 59, 59, 999);
  EncodeRow(1, 1, 1, 0, 0, 0, 0);
  DateRows(EncodeDateTime(2026, 12, 21, 9, 5, 7, 42));
  DateRows(EncodeDateTime(2000, 1, 2, 23, 59, 59, 999));
  DateRows(EncodeDateTime(1999, 11, 30, 0, 0, 0, 0));
  DateRows(EncodeDateTime(2024, 2, 29, 13, 14, 15, 500));
  DateRows(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999) + 0.6 / 86400000.0); { rounds up to midnight }
  DateRows(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0)); { negative date-time }
  DateRows(-1.75);
  DateRows(45351.123456789);
end.
