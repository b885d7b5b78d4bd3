{ FloatToSetText: the general format with 12 significant digits as the class library writes
  it; its output is the table of SHSetTest (fpc settext_oracle.pas && ./settext_oracle). }
program settext_oracle;
uses SysUtils;
const
  V: array[0..10] of Double = (150, 5.2, 632.8, -1, 1e-5, 1e-7, 0.1 + 0.2, 666666.666666666, 123456789012345.0, 1e15, -0.000123456789012345);
var i: Integer; fs: TFormatSettings;
begin
  fs := DefaultFormatSettings; fs.DecimalSeparator := '.'; fs.ThousandSeparator := #0;
  for i := 0 to High(V) do WriteLn(FloatToStrF(V[i], ffGeneral, 12, 0, fs));
end.
