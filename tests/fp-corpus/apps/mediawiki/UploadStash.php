<?php
// at: www/w/includes/upload/UploadStash.php
class UploadStash {
}
