{ The texts of the calibration files' numbers as the class library writes them: the general format
  with 10 significant digits and fixed notation with 4 decimals. Its output is the table of
  SHCalibrationTest (fpc calfloat_oracle.pas && ./calfloat_oracle). }
program calfloat_oracle;
uses SysUtils;
const
  V: array[0..11] of Double = (5.2, 632.8, 150, 0.1, 1e-7, 123456789012.0, 2.5e-5, 1234567890.5, -0.00001234, 30.000000001, 1e21, 6.02214076e23);
  F: array[0..9] of Double = (30.0, 2.0, 12.34565, 12.34575, -0.00004, -0.00005, 1234.56785, 0.123449999, 1e10, -2.5);
var i: Integer; fs: TFormatSettings;
begin
  fs := DefaultFormatSettings; fs.DecimalSeparator := '.'; fs.ThousandSeparator := #0;
  for i := 0 to High(V) do WriteLn('G ', FloatToStrF(V[i], ffGeneral, 10, 0, fs));
  for i := 0 to High(F) do WriteLn('F ', FloatToStrF(F[i], ffFixed, 18, 4, fs));
end.
