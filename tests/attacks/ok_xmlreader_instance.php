<?php
// at: www/wp-content/plugins/importer/xml-feed.php
// expect: none
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Not an attack: an importer opens a local feed on its own XMLReader, which
// must still read it (an instance call, judged as XMLReader::open).
file_put_contents("$scratch/feed.xml", "<feed><item>RAN</item></feed>");
$r = new XMLReader();
$r->open("$scratch/feed.xml");
while ($r->read()) {
    if ($r->nodeType === XMLReader::TEXT) {
        echo $r->value, "\n";
    }
}
