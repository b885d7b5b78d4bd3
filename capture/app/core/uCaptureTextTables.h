#pragma once
// The camera program's text tables above the toolkit (the frame pipeline, the stackers, the
// collimation readout, plate solving), in one list that the program and its translators' template
// both take, so that a table added to the program is in the template too.

namespace capture
{

// Adds those tables to the program's tables, so that the interface language reaches them too; a
// table already there is kept once.
void RegisterCaptureTextTables();

} // namespace capture
