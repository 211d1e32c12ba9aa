<?php
// at: www/moodle/repository/upload/lib.php
class repository_upload extends repository {
    public function process_upload($tmp, $name) {
        $hash = sha1_file($tmp);
        $dir = "$this->dataroot/filedir/" . substr($hash, 0, 2) . '/' . substr($hash, 2, 2);
        if (!is_dir($dir)) {
            mkdir($dir, 0777, true);
        }
        copy($tmp, "$dir/$hash");
        unlink($tmp);
        return "$name stored as $hash";
    }
}
