/*
 * Defines the message texts of the INDI drivers and a few general mount messages, each as a key
 * paired with its English text. Table() hands out pointers to these same objects, so code that
 * walks the list reaches the entries the drivers use, not copies. A new text therefore needs two
 * steps: its definition and its line in the table.
 */
#include "capture/devices/uTxtDrivers.h"

namespace capture::utxtdrivers
{

// The key is the unit name, a dot and the variable's own name. Keep the three in step when
// renaming, since nothing here checks that they agree. The placeholders are part of the contract
// with the calling code: their number, order and kind must stay the same when the wording changes.
TResourceString rsrated{"utxtdrivers.rsrated", "rate %d"};
TResourceString rsmountdoesnotsupportmanualmotion2{"utxtdrivers.rsmountdoesnotsupportmanualmotion2",
                                                   "Mount does not support manual motion (MoveAxis)"};
// Takes text, a number and text, in that order: "obs", 7624 and "element too large" give "INDI
// obs:7624 – element too large". The dash is not an ASCII character, so the file's encoding has to
// be preserved when it is edited.
TResourceString rsindiconnectfailed{"utxtdrivers.rsindiconnectfailed", "INDI %s:%d – %s"};
// Ends with a space on purpose of joining: text appended after it would otherwise run into the
// last word. The processing, socket read and unpack messages below end the same way.
TResourceString rsindinoconnection{"utxtdrivers.rsindinoconnection", "INDI: no connection to the server "};
TResourceString rsindiwritetimeout{"utxtdrivers.rsindiwritetimeout", "INDI: socket write – timeout"};
TResourceString rsindiprocessingerror{"utxtdrivers.rsindiprocessingerror", "INDI message processing error: "};
// Has no "INDI" prefix, like the socket read and element size texts, so it reads as a reason
// inside a longer message rather than as a message of its own.
TResourceString rsindiserverclosed{"utxtdrivers.rsindiserverclosed", "server closed the connection"};
TResourceString rsindisocketreaderror{"utxtdrivers.rsindisocketreaderror", "socket read error "};
TResourceString rsindicannotunpack{"utxtdrivers.rsindicannotunpack", "INDI: cannot unpack compressed BLOB "};
TResourceString rsindielementtoolarge{"utxtdrivers.rsindielementtoolarge", "element too large"};
// The final space leaves room for a second sentence, such as one of the two questions about a
// running driver. The quotes around the name are in the text itself, so the caller passes the bare
// device name.
TResourceString rsindidevicenotonserver{"utxtdrivers.rsindidevicenotonserver",
                                        "INDI: device \"%s\" is not on the server (CONNECTION missing). "};
TResourceString rsindiiscameradriverrunning{"utxtdrivers.rsindiiscameradriverrunning",
                                            "Is the camera driver running in indiserver?"};
// Worded for a camera; rsindicouldnotconnectdevice further down says the same for a device of any
// kind. A change to one usually belongs in the other as well.
TResourceString rsindicouldnotconnect{"utxtdrivers.rsindicouldnotconnect",
                                      "INDI: device \"%s\" could not be connected (is the camera plugged in?)"};
TResourceString rsindinoccdexposure{"utxtdrivers.rsindinoccdexposure",
                                    "INDI: \"%s\" does not define CCD_EXPOSURE (is it a camera?)"};
// No space stands between the colon and the last placeholder, so the list has to bring its own
// leading space: " CCD_INFO CCD_FRAME" gives "is missing properties: CCD_INFO CCD_FRAME".
TResourceString rsindimissingproperties{"utxtdrivers.rsindimissingproperties",
                                        "INDI: camera \"%s\" is missing properties:%s"};
TResourceString rsindinosensorsize{"utxtdrivers.rsindinosensorsize",
                                   "INDI: cannot determine the sensor size (CCD_INFO / CCD_FRAME)"};
TResourceString rsindiframenotavailable{"utxtdrivers.rsindiframenotavailable", "INDI: frame (BLOB) is not available"};
TResourceString rsindifpack{"utxtdrivers.rsindifpack",
                            "INDI: frame is fpack compressed (.fits.fz) – disable compression in the driver"};
TResourceString rsindiunsupportedformat{"utxtdrivers.rsindiunsupportedformat",
                                        "INDI: unsupported frame format \"%s\" (set FITS)"};
TResourceString rsindinovideostream{"utxtdrivers.rsindinovideostream", "INDI: camera has no CCD_VIDEO_STREAM"};
TResourceString rsindiunsupportedstream{"utxtdrivers.rsindiunsupportedstream",
                                        "INDI: unsupported stream format \"%s\" (raw \".stream\" is supported)"};
// Three whole numbers: the bytes received, then the two dimensions. A frame of 1000 bytes for 640
// by 480 reads "stream frame (1000 B) does not match the size 640 × 480".
TResourceString rsindistreamsize{"utxtdrivers.rsindistreamsize",
                                 "INDI: stream frame (%d B) does not match the size %d × %d"};
TResourceString rsindistreamdepth{"utxtdrivers.rsindistreamdepth", "INDI: unsupported stream depth %d B/px"};
// Two losses are told apart: this text speaks of the server connection as a whole, the next one
// only of the connection that carries images.
TResourceString rsindiconnectionlost{"utxtdrivers.rsindiconnectionlost", "INDI: connection to the server was lost"};
TResourceString rsindiblobconnectionlost{"utxtdrivers.rsindiblobconnectionlost",
                                         "INDI: connection for image transfer (BLOB) was lost"};
TResourceString rsindidevicedisconnected{"utxtdrivers.rsindidevicedisconnected",
                                         "INDI: device \"%s\" was disconnected or its driver stopped"};
TResourceString rsindicameradescription{"utxtdrivers.rsindicameradescription", "INDI %s:%d, \"%s\""};
TResourceString rsindiisitsdriverrunning{"utxtdrivers.rsindiisitsdriverrunning",
                                         "Is its driver running in indiserver?"};
TResourceString rsindicouldnotconnectdevice{"utxtdrivers.rsindicouldnotconnectdevice",
                                            "INDI: device \"%s\" could not be connected (is it plugged in?)"};
// Takes the device, the property and the kind of device. The three kind words below fit the last
// place: "Wheel", "FILTER_SLOT" and "filter wheel" give "INDI: "Wheel" does not define FILTER_SLOT
// (is it a filter wheel?)". A kind word starting with a vowel would not suit the fixed "a".
TResourceString rsindidoesnotdefine{"utxtdrivers.rsindidoesnotdefine", "INDI: \"%s\" does not define %s (is it a %s?)"};
TResourceString rsindikindmount{"utxtdrivers.rsindikindmount", "mount"};
TResourceString rsindikindfilterwheel{"utxtdrivers.rsindikindfilterwheel", "filter wheel"};
TResourceString rsindikindfocuser{"utxtdrivers.rsindikindfocuser", "focuser"};
TResourceString rsindimountnosync{"utxtdrivers.rsindimountnosync", "Mount does not support sync"};
TResourceString rsindimountnomoveaxis{"utxtdrivers.rsindimountnomoveaxis", "Mount does not support manual motion"};
TResourceString rsindimountnopulseguide{"utxtdrivers.rsindimountnopulseguide", "Mount does not support pulse guiding"};
TResourceString rsindimountnotracking{"utxtdrivers.rsindimountnotracking", "Mount cannot turn tracking on / off"};
TResourceString rsindimountnohome{"utxtdrivers.rsindimountnohome", "Mount does not support the home position"};
// A plain word rather than a sentence, lower case like the kind words, so it can stand as a value
// or within other text.
TResourceString rsindiaxisratedefault{"utxtdrivers.rsindiaxisratedefault", "default"};
TResourceString rsindinofilterslotvalue{"utxtdrivers.rsindinofilterslotvalue",
                                        "INDI: FILTER_SLOT without FILTER_SLOT_VALUE"};
// Takes the number as it is given; whether counting starts at 0 or 1 is up to the caller. With 3
// it gives "Filter 3".
TResourceString rsindifilterdefaultname{"utxtdrivers.rsindifilterdefaultname", "Filter %d"};
TResourceString rsindiinvalidfilterposition{"utxtdrivers.rsindiinvalidfilterposition", "Invalid filter position %d"};
TResourceString rsinditempcompnotsupported{"utxtdrivers.rsinditempcompnotsupported",
                                           "Temperature compensation is not supported via INDI"};

// Lists the strings defined above in the order of their definitions, which makes a forgotten one
// easy to spot. The vector is built on the first call, and C++ makes that safe when several
// threads call at once. It stores addresses only, and the strings have static storage, so the
// pointers stay valid while the program runs. The vector itself is const but the pointers are not
// to const: a caller can alter an entry's text in place, and later readers see the change.
const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {&rsrated,
                                                        &rsmountdoesnotsupportmanualmotion2,
                                                        &rsindiconnectfailed,
                                                        &rsindinoconnection,
                                                        &rsindiwritetimeout,
                                                        &rsindiprocessingerror,
                                                        &rsindiserverclosed,
                                                        &rsindisocketreaderror,
                                                        &rsindicannotunpack,
                                                        &rsindielementtoolarge,
                                                        &rsindidevicenotonserver,
                                                        &rsindiiscameradriverrunning,
                                                        &rsindicouldnotconnect,
                                                        &rsindinoccdexposure,
                                                        &rsindimissingproperties,
                                                        &rsindinosensorsize,
                                                        &rsindiframenotavailable,
                                                        &rsindifpack,
                                                        &rsindiunsupportedformat,
                                                        &rsindinovideostream,
                                                        &rsindiunsupportedstream,
                                                        &rsindistreamsize,
                                                        &rsindistreamdepth,
                                                        &rsindiconnectionlost,
                                                        &rsindiblobconnectionlost,
                                                        &rsindidevicedisconnected,
                                                        &rsindicameradescription,
                                                        &rsindiisitsdriverrunning,
                                                        &rsindicouldnotconnectdevice,
                                                        &rsindidoesnotdefine,
                                                        &rsindikindmount,
                                                        &rsindikindfilterwheel,
                                                        &rsindikindfocuser,
                                                        &rsindimountnosync,
                                                        &rsindimountnomoveaxis,
                                                        &rsindimountnopulseguide,
                                                        &rsindimountnotracking,
                                                        &rsindimountnohome,
                                                        &rsindiaxisratedefault,
                                                        &rsindinofilterslotvalue,
                                                        &rsindifilterdefaultname,
                                                        &rsindiinvalidfilterposition,
                                                        &rsinditempcompnotsupported};
    return table;
}

} // namespace capture::utxtdrivers
