{ Prints the golden table of the class library's Format texts (tab-separated: pattern, argument
  kind and value, text) that platform/classlib/tests/FormatTest.cpp compares Format against.
  Doubles travel as their 64-bit patterns. Regenerate from the repository root:
  d=$(mktemp -d) && fpc -O1 -FE"$d" tools/fpc/format_golden.pas && "$d"/format_golden > platform/classlib/tests/data/format_golden.tsv && rm -r "$d" }
program format_golden;

{$mode objfpc}{$H+}

uses
  SysUtils;

function Bits(v: Double): string;
var
  b: QWord;
begin
  Move(v, b, SizeOf(b));
  Result := IntToHex(b, 16);
end;

procedure Int(const pattern: string; v: Int64);
begin
  WriteLn(pattern, #9'i'#9, v, #9, Format(pattern, [v]));
end;

procedure Int32(const pattern: string; v: LongInt);
begin
  WriteLn(pattern, #9'i'#9, v, #9, Format(pattern, [v]));
end;

procedure UInt(const pattern: string; v: LongWord);
begin
  WriteLn(pattern, #9'u'#9, v, #9, Format(pattern, [v]));
end;

procedure Flt(const pattern: string; v: Double);
begin
  WriteLn(pattern, #9'f'#9, Bits(v), #9, Format(pattern, [v]));
end;

{ "%g" is the general format with 15 significant digits, as the Windows class library prints it;
  Free Pascal's own "%g" gives 17 digits, so its "%.15g" stands for the expected text. }
procedure FltG(v: Double);
begin
  WriteLn('%g'#9'f'#9, Bits(v), #9, Format('%.15g', [v]));
end;

procedure Str(const pattern, v: string);
begin
  WriteLn(pattern, #9's'#9, v, #9, Format(pattern, [v]));
end;

const
  { Not near-ties such as 0.35 or 26.005: there FormatFixed rounds its shortest digits, as its header says. }
  Floats: array[0..18] of Double = (0, 0.1, 1e-6, 1.5e20, 150, 0.0002, 1 / 3, 123456789012345678.0, 0.25,
    2.5, -2.25, 1e15, 1e16, 123456.789, -0.0001, 3.2983, 5.588, 1e-5, 99.95);
var
  i: Integer;
begin
  Int32('%d', 0);
  Int32('%d', -7);
  Int32('%.2d', 5);
  Int32('%.2d', -5);
  Int32('%.2d', 123);
  Int32('%5d', 42);
  Int32('%-5d|', 42);
  Int('%d', 1234567890123);
  Int32('%x', 255);
  Int32('%.8x', 255);
  Int32('%x', -1);
  UInt('0x%.8x', $800706BA);
  UInt('%u', 4000000000);
  Int32('rate %d', 3);
  for i := Low(Floats) to High(Floats) do
  begin
    FltG(Floats[i]);
    Flt('%.1f', Floats[i]);
    Flt('%f', Floats[i]);
  end;
  Flt('%.2f', -10.0);
  Flt('%.2f', 26.25);
  Flt('%8.3f|', 3.14159);
  Flt('%-8.1f|', 3.14159);
  Flt('%.0f', 2.5);
  Flt('%.3g', 3.14159);
  Str('%s', 'text');
  Str('%-8s=', 'GAIN');
  Str('%20s', '''Orvo    ''');
  Str('%.3s', 'abcdef');
  Str('a%%b%s', 'c');
end.
