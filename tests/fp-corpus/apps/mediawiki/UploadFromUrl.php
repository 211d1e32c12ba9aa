<?php
// at: www/w/includes/upload/UploadFromUrl.php
class UploadFromUrl extends UploadBase {
    public static function isEnabled() {
        return false;
    }
}
